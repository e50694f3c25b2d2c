#pragma once
#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPair>
#include <QString>
#include <QTimer>

#include <memory>

class ClientHandler;
class Window;
class devices_handler;

// The one application object. It keeps Tavro to one instance per user: a
// second start asks the running instance to show its window and ends, the
// first start serves that exchange and opens the main window.
//
// Exchange over a local socket: "CMD:<name>;" from the second start,
// answered "RES:<pid>;" by the running instance. The socket lives in a
// folder that belongs to the current user and that no other user can write
// to; without such a folder the start ends. A client that leaves a command
// unfinished past 1,024 bytes is dropped; finished clients' sockets are
// deleted.
//
// At the end, translations still running on the worker pool finish before
// the main window (and the device map they read) is deleted.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    // The client handler that serves the main window's views; not owned, it
    // must outlive the window. Set before start(): the main window needs it.
    void setClientHandler(ClientHandler *handler) { m_clientHandler = handler; }

    // Records the instance and starts the connection attempt.
    void start();

    static Application *instance();
    static Window *mainWindow();

    // Kept on purpose though unread: the content server derives its own theme folder.
    QString themeRoot() const;
    void setThemeRoot(const QString &root);

    // The full socket name: the per-user folder and the server name; empty
    // when there is no folder it may use.
    static QString serverName();
    // $XDG_RUNTIME_DIR when it names a folder, else <temp folder>/tavro-<uid>
    // (created 0700 when missing, and refused when a symbolic link stands
    // there). Empty, with `refusal` saying why, when that folder belongs to
    // another user or others may write to it.
    static QString serverFolder(QString *refusal = nullptr);

    // Runs one command of the exchange: "show" brings the main window back;
    // any other name does nothing.
    void executeCommand(const QString &command);
    // Clears the minimised state of `window`, activates it and shows it.
    static void restoreWindow(QWidget *window);
    void startMainWindow();
    void registerDeviceNotification();

    // Splits `buffer` at every byte ";" into commands, decodes each in the
    // local 8-bit encoding, runs it and returns the answer to send; the bytes
    // of an unfinished command stay in `buffer`.
    QByteArray handleClientBytes(QByteArray &buffer);
    // The accepted client sockets that still exist (a finished client's
    // socket is deleted).
    int clientSocketCount() const;

private slots:
    void socketConnected();
    void socketError(QLocalSocket::LocalSocketError error);
    void socketDisconnected();
    void socketWritten(qint64 bytes);
    void socketReading();
    void newInstanceConnected();
    void readClients();
    void removeClients();
    void answerTimedOut();

private:
    void becomeFirstInstance(QLocalSocket::LocalSocketError error);
    void retryAsClient();
    void forgetClient(QLocalSocket *client);

    QString m_themeRoot;
    QString m_serverName;
    QString m_socketPath; // the server name inside the socket folder
    QLocalSocket m_socket;
    QByteArray m_replyText;
    QLocalServer m_server;
    QList<QPair<QLocalSocket *, QByteArray>> m_clients;
    bool m_showSent = false;
    ClientHandler *m_clientHandler = nullptr;
    Window *m_mainWindow = nullptr;
    // Kept on purpose though uncalled: it holds Porthaven loaded for the whole run.
    devices_handler *m_deviceHandler = nullptr;
    std::unique_ptr<QLockFile> m_instanceLock;
    QTimer m_answerTimer;
    int m_connectTries = 0;
};

// Free forms of the static accessors, for subsystems that only need these.
// appInstance is kept on purpose though no subsystem calls it yet.
Application *appInstance();
Window *mainWindow();

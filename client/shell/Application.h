#pragma once
#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QString>
#include <QTimer>

#include "client/shell/InstanceLimits.h"
#include "platform/LogRateLimit.h"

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
// to; without such a folder the start ends (SocketFolder says which folder
// and when). What one client may make the running instance hold or do is
// bounded by InstanceLimits: clients served at once (a new one closes the
// oldest), the length of an unfinished command, the answers it leaves
// unread, the log lines for its pieces that are no command, and the lines
// about clients coming, going and being dropped per window of time. A
// client past a bound is dropped; finished clients' sockets are deleted.
//
// At the end, translations still running on the worker pool finish before
// the main window (and the device map they read) is deleted.
class Application : public QApplication
{
    Q_OBJECT
public:
    // `clock` times the limit on log lines about clients; null: the steady
    // clock.
    Application(int &argc, char **argv, const InstanceLimits &limits = InstanceLimits(),
                LogRateLimit::Clock clock = nullptr);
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
    // The folder SocketFolder chooses for this user from $XDG_RUNTIME_DIR and
    // the user's folder in the cache. Empty, with `refusal` saying why, when
    // it may not hold the socket.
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
    // of an unfinished command stay in `buffer`. A piece that is no command
    // is counted in `unknownPieces` (the client's running count; null counts
    // for this call alone) and logged while the count is within the limit;
    // the first piece past it logs one line saying the rest go unlogged.
    QByteArray handleClientBytes(QByteArray &buffer, int *unknownPieces = nullptr);
    // The accepted client sockets that still exist (a finished or dropped
    // client's socket is deleted).
    int clientSocketCount() const;
    // Bytes of answers written to the served clients and not yet handed to
    // the system.
    qint64 queuedAnswerBytes() const;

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
    struct Client
    {
        QLocalSocket *socket = nullptr;
        QByteArray unfinished; // bytes after the last ";"
        int unknownPieces = 0;
    };
    // Reads one slice of the client's bytes and answers them; the reason to
    // drop the client, or an empty text.
    QString serveClient(Client &client);
    void dropClient(QLocalSocket *client, const QString &reason);
    void forgetClient(QLocalSocket *client);

    QString m_themeRoot;
    QString m_serverName;
    QString m_socketPath; // the server name inside the socket folder
    QLocalSocket m_socket;
    QByteArray m_replyText;
    QLocalServer m_server;
    const InstanceLimits m_limits;
    LogRateLimit m_clientLog; // admits the log lines about clients
    QList<Client> m_clients; // oldest first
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

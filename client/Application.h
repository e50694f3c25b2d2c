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

class Window;
class devices_handler;

// The one application object. It keeps Tavro to one instance per user: a
// second start asks the running instance to show its window and ends, the
// first start serves that exchange and opens the main window.
//
// Exchange over a local socket: "CMD:<name>;" from the second start,
// answered "RES:<pid>;" by the running instance. The socket lives in a
// folder only the current user can reach.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    // Records the instance and starts the connection attempt.
    void start();

    static Application *instance();
    static Window *mainWindow();

    QString themeRoot() const;
    void setThemeRoot(const QString &root);

    // The full socket name: the per-user folder and the server name.
    static QString serverName();
    static QString serverFolder();

    // Runs one command of the exchange: "show" brings the main window back;
    // any other name does nothing.
    void executeCommand(const QString &command);
    // Clears the minimised state of `window`, activates it and shows it.
    static void restoreWindow(QWidget *window);
    void startMainWindow();
    void registerDeviceNotification();

    // Splits `buffer` into ";"-ended commands, runs each and returns the
    // answer to send; an unfinished command stays in `buffer`.
    QByteArray handleClientBytes(QByteArray &buffer);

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

    QString m_themeRoot;
    QString m_serverName;
    QLocalSocket m_socket;
    QByteArray m_replyText;
    QLocalServer m_server;
    QList<QPair<QLocalSocket *, QByteArray>> m_clients;
    bool m_showSent = false;
    Window *m_mainWindow = nullptr;
    devices_handler *m_deviceHandler = nullptr;
    std::unique_ptr<QLockFile> m_instanceLock;
    QTimer m_answerTimer;
    int m_connectTries = 0;
};

// Free forms of the static accessors, for subsystems that only need these.
Application *appInstance();
Window *mainWindow();

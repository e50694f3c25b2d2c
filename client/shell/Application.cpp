/*
 * Makes this process either the running instance or a messenger to it. start connects to a local
 * socket in a per-user folder; on success it sends "CMD:show;" and quits once an answer, a
 * disconnect, an error or the timeout ends the exchange. When no server answers, it takes a lock
 * file beside the socket path, replaces a leftover socket file, listens and opens the main window;
 * a lock held elsewhere makes it retry as a client. As the server it reads clients in bounded
 * slices, runs ";"-terminated commands, answers each "CMD:" piece with its pid and drops clients
 * past the limits.
 */
#include "client/shell/Application.h"

#include "client/shell/AppLog.h"
#include "client/shell/Window.h"
#include "client/shell/startup.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/EngineSettings.h"
#include "client/devices/devices_handler.h"
#include "platform/SocketFolder.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QThreadPool>

namespace {

// Set by start and cleared by the destructor only while it still points here; instance and
// mainWindow give null before start.
Application *g_instance = nullptr;

// Every start uses the same name for the socket file and for SocketFolder, which lets a second
// start find the first.
const char kServerName[] = "Global\\{5a283c02-b5de-44b3-977a-7043851a99b8}";
// A second start gives up when the running instance does not answer in time.
constexpr int kAnswerTimeoutMs = 5000;
// While another start holds the instance lock but is not listening yet, a
// start retries as a client this often before it gives up.
constexpr int kConnectRetryMs = 100;
// 50 tries at 100 ms give a second start about five seconds to find a listener before it quits.
constexpr int kConnectTries = 50;

// The same locale codec that handleClientBytes uses to decode incoming pieces.
QByteArray toLocal8(const QString &text)
{
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

} // namespace

// Client logging is rate-limited by the window in the limits; the callback logs how many lines the
// limit held back.
Application::Application(int &argc, char **argv, const InstanceLimits &limits, LogRateLimit::Clock clock)
    : QApplication(argc, argv), m_limits(limits),
      m_clientLog({limits.clientLinesPerWindow, limits.clientLogWindow},
                  [](qint64 leftOut) {
                      APP_INFO(QStringLiteral("%1 more lines about local socket clients were not logged").arg(leftOut));
                  },
                  std::move(clock))
{
    m_serverName = QString::fromLatin1(kServerName);
    // Armed only once the show command is written, and stopped by each outcome that ends the
    // exchange.
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(kAnswerTimeoutMs);
}

Application::~Application()
{
    m_socket.close();
    // Translations on the worker pool read the window's device map: they
    // end before the window and its map go.
    QThreadPool::globalInstance()->waitForDone();
    delete m_mainWindow;
    m_mainWindow = nullptr;
    // Clearing the list deletes no socket; client sockets are children of m_server
    // (clientSocketCount counts them that way).
    m_clients.clear();
    // Cleared only when this object set it, so another Application's pointer is left alone.
    if (g_instance == this)
        g_instance = nullptr;
}

Application *Application::instance() { return g_instance; }

Window *Application::mainWindow() { return g_instance ? g_instance->m_mainWindow : nullptr; }

Application *appInstance() { return Application::instance(); }
Window *mainWindow() { return Application::mainWindow(); }

QString Application::themeRoot() const { return m_themeRoot; }
void Application::setThemeRoot(const QString &root) { m_themeRoot = root; }

// Returns the folder SocketFolder accepts, built from XDG_RUNTIME_DIR and the user folder, or an
// empty string; when a pointer is given it receives the refusal text.
QString Application::serverFolder(QString *refusal)
{
    const SocketFolder folder(qEnvironmentVariable("XDG_RUNTIME_DIR"), EngineSettings::userFolder(),
                              QString::fromLatin1(kServerName));
    if (refusal)
        *refusal = folder.refusal();
    return folder.usable() ? folder.folder() : QString();
}

QString Application::serverName()
{
    const QString folder = serverFolder();
    // Empty when the folder is refused, so callers can tell a missing path from a real one.
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QString::fromLatin1(kServerName);
}

// g_instance and every signal connection are set before connectToServer, because its outcome
// arrives only through the connected or error slots.
void Application::start()
{
    setAppFolderPrefix(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    // Closing the last window does not end the process; it ends through quitOnce.
    setQuitOnLastWindowClosed(false);
    g_instance = this;

    connect(&m_socket, SIGNAL(connected()), this, SLOT(socketConnected()));
    connect(&m_socket, SIGNAL(disconnected()), this, SLOT(socketDisconnected()));
    connect(&m_socket, SIGNAL(error(QLocalSocket::LocalSocketError)), this,
            SLOT(socketError(QLocalSocket::LocalSocketError)));
    connect(&m_socket, SIGNAL(bytesWritten(qint64)), this, SLOT(socketWritten(qint64)));
    connect(&m_socket, SIGNAL(readyRead()), this, SLOT(socketReading()));
    connect(&m_server, SIGNAL(newConnection()), this, SLOT(newInstanceConnected()));
    connect(&m_answerTimer, SIGNAL(timeout()), this, SLOT(answerTimedOut()));

    QString refusal;
    const QString folder = serverFolder(&refusal);
    // Without a usable folder there is nothing to connect to or serve, so the start quits before
    // any connect.
    if (folder.isEmpty()) {
        APP_ERROR(refusal + QStringLiteral(", quiting.."));
        quitOnce();
        return;
    }
    m_socketPath = folder + QLatin1Char('/') + m_serverName;
    APP_INFO(QStringLiteral("connecting local socket to %1..").arg(m_serverName));
    // A connect leads to socketConnected; a failure leads to socketError, which makes this start
    // the first instance.
    m_socket.connectToServer(m_socketPath, QIODevice::ReadWrite);
}

// ---- client side: a second start --------------------------------------------

void Application::socketConnected()
{
    APP_INFO(QStringLiteral("socket connected, this is not the first application instance, sending show command.."));
    // From here on, socketError and socketDisconnected give up and quit instead of making this
    // start the server.
    m_showSent = true;
    const QString command = QStringLiteral("CMD:show;");
    APP_INFO(QStringLiteral("writing commands %1").arg(command));
    m_socket.write(toLocal8(command));
    m_answerTimer.start();
}

void Application::socketWritten(qint64)
{
    if (m_socket.state() != QLocalSocket::ConnectedState) {
        APP_ERROR(QStringLiteral("socket is not connected %1").arg(int(m_socket.state())));
        return;
    }
    // Bytes are still queued; the next bytesWritten signal comes back here.
    if (m_socket.bytesToWrite() > 0)
        return;
    APP_INFO(QStringLiteral("show command written, waiting response.."));
}

void Application::socketReading()
{
    if (m_socket.state() != QLocalSocket::ConnectedState) {
        APP_ERROR(QStringLiteral("socket is not connected %1").arg(int(m_socket.state())));
        return;
    }
    // An answer can arrive split across reads, so bytes accumulate until the pattern matches; e.g.
    // "RES:12" then "34;" matches pid 1234 on the second read.
    m_replyText.append(m_socket.readAll());
    static const QRegularExpression answer(QStringLiteral("RES:(\\d+);"));
    const QRegularExpressionMatch match = answer.match(QString::fromUtf8(m_replyText));
    if (!match.hasMatch())
        return;
    // The pid is only logged; the match alone ends the exchange.
    const quint64 pid = match.captured(1).toULongLong();
    m_answerTimer.stop();
    APP_INFO(QStringLiteral("show command response received, pid = %1, activating and quiting..").arg(pid));
    quitOnce();
}

void Application::socketDisconnected()
{
    // A disconnect before the command was sent is ignored here.
    if (!m_showSent)
        return;
    m_answerTimer.stop();
    APP_ERROR(QStringLiteral("socket disconnected before command response received, quiting.."));
    quitOnce();
}

void Application::answerTimedOut()
{
    APP_ERROR(QStringLiteral("no answer to the show command within %1 ms, quiting..").arg(kAnswerTimeoutMs));
    // Drops the unanswered connection at once instead of waiting to flush it.
    m_socket.abort();
    quitOnce();
}

void Application::socketError(QLocalSocket::LocalSocketError error)
{
    // After the command was sent, an error makes this start quit rather than become the server.
    if (m_showSent) {
        APP_ERROR(QStringLiteral("could not write show command, error %1, quiting..").arg(int(error)));
        m_answerTimer.stop();
        quitOnce();
        return;
    }
    becomeFirstInstance(error);
}

// ---- first instance ---------------------------------------------------------

void Application::becomeFirstInstance(QLocalSocket::LocalSocketError error)
{
    // Only the first attempt logs why it becomes the server; the retries scheduled by
    // retryAsClient come back here without logging.
    if (m_connectTries == 0) {
        if (error == QLocalSocket::ServerNotFoundError)
            APP_INFO(QStringLiteral("this is the only instance of velmorand, starting server and app.."));
        else
            APP_INFO(QStringLiteral("socket connect error %1, starting server and app..").arg(int(error)));
    }
    // Resets the failed socket, so a later connectToServer from retryAsClient starts from the
    // unconnected state.
    m_socket.close();

    // The lock decides between starts that race for the name, and tells a
    // socket file left by a crashed instance (lock holder gone) from a live one.
    if (!m_instanceLock)
        m_instanceLock = std::make_unique<QLockFile>(m_socketPath + QStringLiteral(".lock"));
    m_instanceLock->setStaleLockTime(0);
    // tryLock(0) returns at once; false means another start holds the lock, so this one asks that
    // start instead of listening.
    if (!m_instanceLock->tryLock(0)) {
        retryAsClient();
        return;
    }

    QLocalServer::removeServer(m_socketPath); // a stale socket file of a crashed instance
    // Only the same user may connect to the socket file.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // A failed listen leaves neither a server nor a window, so the start quits.
    if (!m_server.listen(m_socketPath)) {
        APP_ERROR(QStringLiteral("failed to start listening to %1 server, error %2")
                      .arg(m_serverName)
                      .arg(int(m_server.serverError())));
        quitOnce();
        return;
    }
    startMainWindow();
}

// Each call counts one try and schedules one connect, whose outcome comes back through
// socketConnected or socketError and may call this again.
void Application::retryAsClient()
{
    // Another start holds the lock and is about to listen: ask it instead.
    if (++m_connectTries > kConnectTries) {
        APP_ERROR(QStringLiteral("failed to start listening to %1 server, error %2")
                      .arg(m_serverName)
                      .arg(int(QAbstractSocket::AddressInUseError)));
        quitOnce();
        return;
    }
    QTimer::singleShot(kConnectRetryMs, this, [this] {
        // A quit requested in the meantime cancels the pending connect.
        if (!isQuitRequested())
            m_socket.connectToServer(m_socketPath, QIODevice::ReadWrite);
    });
}

// ---- server side ------------------------------------------------------------

void Application::newInstanceConnected()
{
    // One line per signal, not per socket, within the rate limit that all client logging shares.
    if (m_clientLog.admit())
        APP_INFO(QStringLiteral("new local socket connected"));
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        // At the limit the oldest client makes room; e.g. with a limit of 4 and 4 clients, the
        // first in the list is aborted before the fifth is added.
        if (m_clients.size() >= m_limits.maxClients) {
            dropClient(m_clients.first().socket,
                       QStringLiteral("local socket clients at their limit of %1, closing the oldest").arg(m_limits.maxClients));
        }
        // Qt then takes no more from the system than one slice: what the
        // client sends beyond waits in the system's buffer, not in ours.
        client->setReadBufferSize(m_limits.readChunkBytes);
        m_clients.append(Client{client, QByteArray(), 0});
        connect(client, SIGNAL(readyRead()), this, SLOT(readClients()));
        connect(client, SIGNAL(disconnected()), this, SLOT(removeClients()));
    }
}

// Serves every client on any readyRead, not only the sender; a client with no new bytes returns
// early in serveClient.
void Application::readClients()
{
    QList<QPair<QLocalSocket *, QString>> dropped;
    for (Client &client : m_clients) {
        const QString reason = serveClient(client);
        if (!reason.isEmpty())
            dropped.append(qMakePair(client.socket, reason));
    }
    // Dropped after the walk: dropping changes the client list.
    for (const auto &client : dropped)
        dropClient(client.first, client.second);
}

QString Application::serveClient(Client &client)
{
    client.unfinished.append(client.socket->readAll()); // one slice at most: the read buffer's size
    if (client.unfinished.isEmpty())
        return QString();
    // Runs the finished commands and leaves the unterminated tail in unfinished for the next read.
    const QByteArray answer = handleClientBytes(client.unfinished, &client.unknownPieces);
    // These commands have already run; when queued plus new answer bytes pass the limit, the
    // answer is not written and the client is dropped.
    if (client.socket->bytesToWrite() + answer.size() > m_limits.maxQueuedAnswerBytes)
        return QStringLiteral("more than %1 bytes of answers not taken by a local socket client, dropping the client")
            .arg(m_limits.maxQueuedAnswerBytes);
    if (!answer.isEmpty())
        client.socket->write(answer);
    // Checked after finished pieces are cut off, so only the tail counts; e.g. a 3-byte tail
    // passes a 12-byte limit even after 10 bytes of finished commands.
    if (client.unfinished.size() > m_limits.maxCommandBytes) {
        client.socket->flush(); // the answers to its finished commands, as far as it takes them
        return QStringLiteral("command longer than %1 bytes in local socket, dropping the client").arg(m_limits.maxCommandBytes);
    }
    return QString();
}

// Logs the reason within the rate limit, then aborts and forgets the socket at once.
void Application::dropClient(QLocalSocket *client, const QString &reason)
{
    if (m_clientLog.admit())
        APP_ERROR(reason);
    // Its disconnected signal would walk the client list while it changes.
    disconnect(client, nullptr, this, nullptr);
    client->abort();
    forgetClient(client);
}

// Consumes each ";"-terminated piece from the front of buffer and returns the joined answers; e.g.
// "CMD:show;xy;CMD:q" runs "show", logs "xy" as unknown, answers once and leaves "CMD:q".
QByteArray Application::handleClientBytes(QByteArray &buffer, int *unknownPieces)
{
    int callCount = 0;
    // Without a counter from the caller, a local one counts the pieces of this call only.
    int &unknown = unknownPieces ? *unknownPieces : callCount;
    // Split on the byte ";" before decoding: a byte that does not decode
    // then stays inside its own piece.
    QTextCodec *codec = QTextCodec::codecForLocale();
    QByteArray answer;
    int start = 0;
    for (int end = buffer.indexOf(';'); end >= 0; end = buffer.indexOf(';', start)) {
        // Leaves out the ";" itself, so ";;" yields an empty piece, which counts as unknown.
        const QString piece = codec->toUnicode(buffer.constData() + start, end - start);
        if (piece.startsWith(QLatin1String("CMD:"))) {
            executeCommand(piece.mid(4));
            // Every "CMD:" piece is answered, also one that executeCommand ignores.
            answer += QStringLiteral("RES:%1;").arg(QCoreApplication::applicationPid()).toUtf8();
        } else if (++unknown <= m_limits.maxLoggedPiecesPerClient) {
            APP_ERROR(QStringLiteral("unknown command %1 passed in local socket").arg(piece));
        } else if (unknown == m_limits.maxLoggedPiecesPerClient + 1) {
            APP_ERROR(QStringLiteral("more than %1 unknown commands from one local socket client, the rest are not logged")
                          .arg(m_limits.maxLoggedPiecesPerClient));
        }
        start = end + 1;
    }
    // Keeps the tail after the last ";"; with no ";" start stays 0 and nothing is removed.
    buffer.remove(0, start);
    return answer;
}

void Application::executeCommand(const QString &command)
{
    // Only "show" is acted on, and only once the window exists.
    if (command == QLatin1String("show") && m_mainWindow)
        restoreWindow(m_mainWindow);
}

void Application::restoreWindow(QWidget *window)
{
    // Clears only the minimized bit, so a maximized window stays maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->activateWindow();
    window->show();
}

// Forgets every listed client that is no longer connected, not only the sender, walking backwards
// because forgetClient removes entries.
void Application::removeClients()
{
    if (m_clientLog.admit())
        APP_INFO(QStringLiteral("remove clients slot called, clients %1").arg(m_clients.size()));
    for (int i = m_clients.size() - 1; i >= 0; --i) {
        QLocalSocket *client = m_clients.at(i).socket;
        if (client->state() != QLocalSocket::ConnectedState) {
            if (m_clientLog.admit())
                APP_INFO(QStringLiteral("removing client"));
            forgetClient(client);
        }
    }
}

void Application::forgetClient(QLocalSocket *client)
{
    for (int i = m_clients.size() - 1; i >= 0; --i) {
        if (m_clients.at(i).socket == client)
            m_clients.removeAt(i);
    }
    // Deleted later: this may run inside one of the socket's own signals.
    client->deleteLater();
}

// Counts the sockets the server still owns, including forgotten ones whose deletion is still
// pending.
int Application::clientSocketCount() const
{
    return m_server.findChildren<QLocalSocket *>().size();
}

// Bytes still waiting to be written, summed over all listed clients.
qint64 Application::queuedAnswerBytes() const
{
    qint64 bytes = 0;
    for (const Client &client : m_clients)
        bytes += client.socket->bytesToWrite();
    return bytes;
}

// ---- main window ------------------------------------------------------------

void Application::startMainWindow()
{
    // qFatal ends the process, so a client handler must be set before the first instance opens its
    // window.
    if (!m_clientHandler)
        qFatal("the main window needs the program's client handler");
    m_deviceHandler = new devices_handler(nullptr, this);
    m_mainWindow = new Window(*m_clientHandler);
    m_mainWindow->winId(); // the native window must exist before its handle is handed on
    m_clientHandler->SetMainWindow(m_mainWindow);
    m_clientHandler->setQueryReceiver(m_mainWindow); // page queries go to the main window
    m_mainWindow->setupThemePaths();
    m_mainWindow->createTray();
    m_mainWindow->show();
    registerDeviceNotification();
}

void Application::registerDeviceNotification()
{
    // Does nothing until the main window exists.
    if (m_mainWindow)
        m_mainWindow->startDeviceNotices();
}

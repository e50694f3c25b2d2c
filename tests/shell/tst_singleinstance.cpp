// One Tavro per user, checked with real processes: a second start hands
// its show request to the running instance and ends; a socket file left by
// a crashed instance does not stop a start; a peer that never answers or
// hangs up makes the second start give up; a socket folder that another
// user could have prepared ends the start, while the shared temporary folder
// is no longer used at all; connections held open cannot keep a second
// start out; floods of commands cannot grow the log without bound; a first
// run ends by starting the program again.
#include "client/shell/InstanceLimits.h"
#include "tests/support/FinishedLines.h"

#include <QtTest>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kServerName = QStringLiteral("Global\\{5a283c02-b5de-44b3-977a-7043851a99b8}");

// A Tavro process. Its log lines go to krv.log in the user's cache folder,
// shared by every start; a process's own lines carry its pid.
class TavroProcess : public QProcess
{
public:
    explicit TavroProcess(const QProcessEnvironment &env) : m_logFile(env.value("XDG_CACHE_HOME") + "/tavro/krv.log")
    {
        setProcessEnvironment(env);
        setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~TavroProcess() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(5000);
        }
    }
    void startTavro()
    {
        start(qEnvironmentVariable("TAVRO_TEST_BIN") + "/tavro", QStringList());
        if (waitForStarted())
            m_pid = processId();
    }
    qint64 pid() const { return m_pid; }
    // This process's lines of the log file.
    QByteArray log() const
    {
        const QByteArray mine = "[" + QByteArray::number(m_pid) + ":";
        QByteArray lines;
        for (const QByteArray &line : FinishedLines::bytesFrom(m_logFile).split('\n')) {
            if (line.startsWith(mine))
                lines += line + '\n';
        }
        return lines;
    }
    bool logged(const QByteArray &text) const { return log().contains(text); }

private:
    QString m_logFile;
    qint64 m_pid = 0;
};

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput();
}

// Whether process `pid` has a mapped top-level window on the X display,
// asked through the X tools (x11-utils).
bool hasViewableWindow(qint64 pid)
{
    static const QRegularExpression windowId(QStringLiteral("^\\s+(0x[0-9a-f]+) "),
                                             QRegularExpression::MultilineOption);
    const QByteArray pidLine = "_NET_WM_PID(CARDINAL) = " + QByteArray::number(pid);
    auto ids = windowId.globalMatch(QString::fromLocal8Bit(run("xwininfo", {"-root", "-children"})));
    while (ids.hasNext()) {
        const QString id = ids.next().captured(1);
        if (run("xprop", {"-id", id, "_NET_WM_PID"}).trimmed() == pidLine
            && run("xwininfo", {"-id", id}).contains("Map State: IsViewable"))
            return true;
    }
    return false;
}

// A local server that answers every show command as a running instance
// would, with a made-up process id, and counts its connections.
class StandInInstance : public QLocalServer
{
public:
    int connections = 0;
    explicit StandInInstance(const QByteArray &answer)
    {
        connect(this, &QLocalServer::newConnection, this, [this, answer] {
            QLocalSocket *peer = nextPendingConnection();
            ++connections;
            connect(peer, &QLocalSocket::readyRead, peer, [peer, answer] {
                if (peer->readAll().contains(';'))
                    peer->write(answer);
            });
        });
    }
};

constexpr uid_t kNobody = 65534;

// The folder Tavro falls back to when $XDG_RUNTIME_DIR is not set: inside
// the user's own folder in the cache.
QString fallbackFolder(const QString &cacheHome) { return cacheHome + QStringLiteral("/tavro/run"); }

// Where an earlier Tavro fell back to, in the shared temporary folder.
QString oldTemporaryFolder(const QString &temp) { return temp + QStringLiteral("/tavro-%1").arg(::geteuid()); }

// A cache folder that is not a first run's (no restart afterwards).
bool prepareCache(const QString &cacheHome) { return QDir().mkpath(cacheHome + "/tavro/krv"); }

// A plain connection to `path`, made and then left alone; -1 when refused.
int holdConnection(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Whether the other end has closed connection `fd`.
bool closedByPeer(int fd)
{
    pollfd one{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&one, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// One connection attempt, from scratch.
bool connectOnce(QLocalSocket &socket, const QString &path)
{
    socket.abort();
    socket.connectToServer(path);
    return socket.waitForConnected(1000);
}

// Owner-only mode bits, as a private folder has them.
bool ownerOnly(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

bool canSeeWindows()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") && !QStandardPaths::findExecutable("xwininfo").isEmpty()
        && !QStandardPaths::findExecutable("xprop").isEmpty();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;
    QTemporaryDir m_cache;
    QProcessEnvironment m_env;

    QString socketPath() const { return m_runtime.path() + "/" + kServerName; }

    // Asks a running instance to show itself, as a second start would.
    QByteArray exchange()
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(1000))
            return {};
        socket.write("CMD:show;");
        QByteArray reply;
        while (!reply.endsWith(';') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return reply;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid() && m_cache.isValid());
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(m_cache.path() + "/tavro/krv"); // not a first run: no restart afterwards
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_env.insert("XDG_CACHE_HOME", m_cache.path());
        m_env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }

    void secondStartHandsOverAndEnds()
    {
        TavroProcess first(m_env);
        first.startTavro();
        QVERIFY(first.pid() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(first.logged("this is the only instance of velmorand, starting server and app.."), 30000);

        // The running instance answers with its own process id.
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT(!(reply = exchange()).isEmpty(), 30000);
        QCOMPARE(reply, "RES:" + QByteArray::number(first.pid()) + ";");
        // Only this user may connect.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(socketPath()).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(m_cache.path() + "/tavro/krv.log").permissions() & others, QFileDevice::Permissions());

        TavroProcess second(m_env);
        second.startTavro();
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second start's side of the exchange, line by line in order.
        const QByteArrayList secondLines = {
            "Application Info: connecting local socket to " + kServerName.toUtf8() + "..",
            "Application Info: socket connected, this is not the first application instance, sending show command..",
            "Application Info: writing commands CMD:show;",
            "Application Info: show command written, waiting response..",
            "Application Info: show command response received, pid = " + QByteArray::number(first.pid())
                + ", activating and quiting.."};
        const QByteArray secondLog = second.log();
        int at = 0;
        for (const QByteArray &line : secondLines) {
            at = secondLog.indexOf("] " + line + "\n", at);
            QVERIFY2(at >= 0, (line + "\n---\n" + secondLog).constData());
        }
        QVERIFY(!second.logged("starting server and app"));

        QVERIFY(first.state() == QProcess::Running);
        QTRY_VERIFY(first.logged("Application Info: new local socket connected"));
        if (canSeeWindows()) {
            QTRY_VERIFY_WITH_TIMEOUT(hasViewableWindow(first.pid()), 30000);
            QVERIFY(!hasViewableWindow(second.pid()));
        } else {
            qWarning("no X tools: the running instance's window is not checked");
        }
        QTRY_VERIFY(first.logged("Application Info: removing client"));
    }

    void crashedInstanceLeavesNoObstacle()
    {
        // A socket file nobody listens on, as a crashed instance leaves it.
        const QByteArray path = QFile::encodeName(socketPath());
        QFile::remove(socketPath());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(socketPath()));

        TavroProcess tavro(m_env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.logged("starting server and app.."), 30000);
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT(!(reply = exchange()).isEmpty(), 30000);
        QCOMPARE(reply, "RES:" + QByteArray::number(tavro.pid()) + ";");
    }

    // A running instance killed outright leaves its socket and lock files
    // behind; the next start still becomes the running instance.
    void killedInstanceIsReplaced()
    {
        TavroProcess killed(m_env);
        killed.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(killed.logged("starting server and app.."), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!exchange().isEmpty(), 30000);
        killed.kill();
        QVERIFY(killed.waitForFinished(5000));
        QVERIFY(QFileInfo::exists(socketPath()));

        TavroProcess next(m_env);
        next.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(next.logged("starting server and app.."), 30000);
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT(!(reply = exchange()).isEmpty(), 30000);
        QCOMPARE(reply, "RES:" + QByteArray::number(next.pid()) + ";");
    }

    // A start that can neither reach a running instance nor listen (here:
    // a folder stands in the socket's place) ends without a window.
    void startThatCannotListenEnds()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkdir(runtime.path() + "/" + kServerName));
        QProcessEnvironment env = m_env;
        env.insert("XDG_RUNTIME_DIR", runtime.path());

        TavroProcess tavro(env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.state() == QProcess::NotRunning, 30000);
        QCOMPARE(tavro.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tavro.exitCode(), 0);
        QVERIFY2(tavro.logged("Application Error: failed to start listening to " + kServerName.toUtf8() + " server, error "),
                 tavro.log().constData());
    }

    // The answer may come in pieces; the second start waits for the whole
    // "RES:<pid>;" and reports that pid.
    void secondStartReadsTheAnswer_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::newRow("one piece") << QByteArrayList{"RES:1234;"};
        QTest::newRow("digits split") << QByteArrayList{"RES:12", "34;"};
        QTest::newRow("prefix split") << QByteArrayList{"RE", "S:1234;"};
    }

    void secondStartReadsTheAnswer()
    {
        QFETCH(QByteArrayList, pieces);

        QLocalServer server;
        QLocalServer::removeServer(socketPath());
        QVERIFY(server.listen(socketPath()));
        QByteArray received;
        connect(&server, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *peer = server.nextPendingConnection();
            connect(peer, &QLocalSocket::readyRead, peer, [&received, peer, pieces] {
                received += peer->readAll();
                if (!received.endsWith(';'))
                    return;
                // Each piece is its own write, the later ones after a pause.
                for (int i = 0; i < pieces.size(); ++i) {
                    QTimer::singleShot(300 * i, peer, [peer, piece = pieces.at(i)] {
                        peer->write(piece);
                        peer->flush();
                    });
                }
            });
        });

        TavroProcess tavro(m_env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.state() == QProcess::NotRunning, 30000);
        QCOMPARE(received, QByteArray("CMD:show;"));
        QCOMPARE(tavro.exitCode(), 0);
        QVERIFY2(tavro.logged("Application Info: show command response received, pid = 1234, activating and quiting.."),
                 tavro.log().constData());
        QVERIFY(!tavro.logged("starting server and app"));
    }

    void secondStartGivesUp_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no answer") << false << QByteArray("no answer to the show command within 5000 ms, quiting..");
        QTest::newRow("peer hangs up") << true << QByteArray("socket disconnected before command response received, quiting..");
    }

    void secondStartGivesUp()
    {
        QFETCH(bool, hangUp);
        QFETCH(QByteArray, expected);

        QLocalServer silent;
        QLocalServer::removeServer(socketPath());
        QVERIFY(silent.listen(socketPath()));
        QList<QLocalSocket *> peers;
        connect(&silent, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *peer = silent.nextPendingConnection();
            peers.append(peer);
            connect(peer, &QLocalSocket::readyRead, peer, [peer, hangUp] {
                peer->readAll();
                if (hangUp)
                    peer->disconnectFromServer();
            });
        });

        TavroProcess tavro(m_env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.state() == QProcess::NotRunning, 30000);
        QCOMPARE(tavro.exitCode(), 0);
        QVERIFY2(tavro.logged(expected), tavro.log().constData());
        QVERIFY(!tavro.logged("starting server and app"));
    }

    // With $XDG_RUNTIME_DIR unset, the socket falls back to a folder in the
    // user's cache folder. Here another user has prepared that folder (or the
    // runtime folder), with a socket that would answer for Tavro, the
    // runtime folder is one every user may write to (as /tmp), or the cache
    // folder lies too deep for a socket path. The start uses no such folder
    // and ends with exit code 1 and one line, on the terminal and in the
    // log, that names the folder and what to do; a first run does not start
    // the program again.
    void unusableSocketFolderEndsTheStart_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("firstRun");
        const QString ownFolder = "; set XDG_RUNTIME_DIR to a folder of this user's own that no other user may write to";
        QTest::newRow("fallback of another user")
            << "fallback owned by nobody" << "belongs to user 65534, not to this user" + ownFolder << false;
        QTest::newRow("fallback others may write")
            << "fallback 0777" << "can be written by other users (mode 0777)" + ownFolder << false;
        QTest::newRow("fallback the group may write")
            << "fallback 0770" << "can be written by other users (mode 0770)" + ownFolder << false;
        QTest::newRow("link in the fallback's place") << "fallback link" << "is not a folder" + ownFolder << false;
        QTest::newRow("runtime folder of another user")
            << "runtime owned by nobody" << "belongs to user 65534, not to this user" + ownFolder << false;
        QTest::newRow("runtime folder as /tmp (1777)")
            << "runtime 1777" << "can be written by other users (mode 1777)" + ownFolder << false;
        QTest::newRow("runtime folder as /tmp (1777), first run")
            << "runtime 1777" << "can be written by other users (mode 1777)" + ownFolder << true;
        const QString tooLong = "is too long for a local socket (111 bytes with the socket name, at most 107); "
                                "set XDG_RUNTIME_DIR to a shorter folder of this user's own";
        QTest::newRow("cache folder too deep") << "long cache" << tooLong << false;
        QTest::newRow("cache folder too deep, first run") << "long cache" << tooLong << true;
    }

    void unusableSocketFolderEndsTheStart()
    {
        QFETCH(QString, layout);
        QFETCH(QString, reason);
        QFETCH(bool, firstRun);
        if (layout != "long cache" && layout != "runtime 1777" && ::geteuid() != 0)
            QSKIP("needs root to give folders to another user");

        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QString cacheHome = temp.path() + "/cache";
        if (layout == "long cache") // the socket path: cache + "/tavro/run/" + the name
            cacheHome = temp.path() + "/" + QString(111 - 11 - kServerName.size() - temp.path().size() - 1, 'c');
        QVERIFY(firstRun ? QDir().mkpath(cacheHome) : prepareCache(cacheHome));
        QProcessEnvironment env = m_env;
        env.remove("XDG_RUNTIME_DIR");
        env.insert("XDG_CACHE_HOME", cacheHome);
        env.insert("TMPDIR", temp.path());

        QString folder = fallbackFolder(cacheHome);
        QString socketFolder = folder; // where the planted socket lies
        const QByteArray name = QFile::encodeName(folder);
        if (layout == "fallback owned by nobody") {
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            QCOMPARE(::chown(name.constData(), kNobody, kNobody), 0);
        } else if (layout == "fallback 0777" || layout == "fallback 0770") {
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            QCOMPARE(::chmod(name.constData(), layout.endsWith("0777") ? 0777 : 0770), 0);
        } else if (layout == "fallback link") {
            socketFolder = temp.path() + "/elsewhere";
            QVERIFY(QDir().mkdir(socketFolder));
            QCOMPARE(::symlink(QFile::encodeName(socketFolder).constData(), name.constData()), 0);
        } else if (layout == "runtime owned by nobody") {
            folder = socketFolder = temp.path() + "/run";
            QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
            env.insert("XDG_RUNTIME_DIR", folder);
        } else if (layout == "runtime 1777") {
            folder = socketFolder = temp.path() + "/run";
            QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
            env.insert("XDG_RUNTIME_DIR", folder);
        } else {
            socketFolder.clear(); // too long for any socket
        }
        StandInInstance planted("RES:1;");
        if (!socketFolder.isEmpty())
            QVERIFY(planted.listen(socketFolder + "/" + kServerName));

        TavroProcess tavro(env);
        tavro.setProcessChannelMode(QProcess::SeparateChannels);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.state() == QProcess::NotRunning, 30000);
        QCOMPARE(tavro.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tavro.exitCode(), 1);
        const QByteArray expected = "] socket folder " + folder.toUtf8() + " " + reason.toUtf8() + "\n";
        const QByteArray terminal = tavro.readAllStandardError();
        QCOMPARE(terminal.count('\n'), 1);
        QVERIFY2(terminal.startsWith("[" + QByteArray::number(tavro.pid()) + ":ERROR:") && terminal.endsWith(expected),
                 (expected + "\n---\n" + terminal).constData());
        QCOMPARE(tavro.log(), terminal); // once, and nothing else
        QCOMPARE(planted.connections, 0);
        if (firstRun)
            QVERIFY(!QFileInfo::exists(cacheHome + "/tavro/krv")); // the next start is still the first
    }

    // Without $XDG_RUNTIME_DIR, the fallback folder in the user's cache
    // folder is made for this user alone, and the instance serves there;
    // what another user put in the temporary folder, where an earlier Tavro
    // fell back to, makes no difference.
    void fallbackFolderIsMadePrivate_data()
    {
        QTest::addColumn<bool>("temporaryTaken");
        QTest::newRow("temporary folder empty") << false;
        QTest::newRow("temporary folder taken by another user") << true;
    }

    void fallbackFolderIsMadePrivate()
    {
        QFETCH(bool, temporaryTaken);
        if (temporaryTaken && ::geteuid() != 0)
            QSKIP("needs root to give folders to another user");
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString cacheHome = temp.path() + "/cache";
        QVERIFY(prepareCache(cacheHome));
        QProcessEnvironment env = m_env;
        env.remove("XDG_RUNTIME_DIR");
        env.insert("XDG_CACHE_HOME", cacheHome);
        env.insert("TMPDIR", temp.path());
        StandInInstance planted("RES:1;");
        if (temporaryTaken) {
            const QByteArray taken = QFile::encodeName(oldTemporaryFolder(temp.path()));
            QCOMPARE(::mkdir(taken.constData(), 0777), 0);
            QVERIFY(planted.listen(oldTemporaryFolder(temp.path()) + "/" + kServerName));
            QCOMPARE(::chown(taken.constData(), kNobody, kNobody), 0);
        }

        TavroProcess tavro(env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.logged("starting server and app.."), 30000);
        const QString folder = fallbackFolder(cacheHome);
        QVERIFY(ownerOnly(folder));
        QLocalSocket socket;
        QTRY_VERIFY_WITH_TIMEOUT(connectOnce(socket, folder + "/" + kServerName), 30000);
        socket.write("CMD:show;");
        QByteArray reply;
        while (!reply.endsWith(';') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        QCOMPARE(reply, "RES:" + QByteArray::number(tavro.pid()) + ";");
        QCOMPARE(planted.connections, 0);
    }

    // Peers flood the running instance with 20 MiB of unknown commands.
    // Each peer gets its first pieces logged and one line saying the rest
    // are not; and however many peers come, the log file stays at its 8 MiB
    // limit while Tavro runs, the older part set aside once in krv.log.old.
    void floodedLogStaysBounded()
    {
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        QVERIFY(prepareCache(cache.path()));
        QProcessEnvironment env = m_env;
        env.insert("XDG_CACHE_HOME", cache.path());
        const QString log = cache.path() + "/tavro/krv.log";
        constexpr qint64 kLimit = 8 * 1024 * 1024;
        constexpr qint64 kSlack = 64 * 1024;
        const int logged = InstanceLimits().maxLoggedPiecesPerClient;
        const int peers = 1300; // each with 16 logged pieces of 1,000 bytes: more than 20 MiB of lines

        TavroProcess tavro(env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.logged("starting server and app.."), 30000);
        QLocalSocket socket;
        QTRY_VERIFY_WITH_TIMEOUT(connectOnce(socket, socketPath()), 30000);
        socket.abort();

        QByteArrayList lastPieces;
        for (int peer = 0; peer < peers; ++peer) {
            QVERIFY(connectOnce(socket, socketPath()));
            QByteArray flood;
            lastPieces.clear();
            for (int j = 0; j <= logged; ++j) {
                lastPieces += QByteArray(993, 'x') + QByteArray::number(peer * 100 + j).rightJustified(7, '0');
                flood += lastPieces.last() + ';';
            }
            socket.write(flood + "CMD:show;");
            QByteArray reply;
            while (!reply.endsWith(';') && socket.waitForReadyRead(30000))
                reply += socket.readAll();
            QCOMPARE(reply, "RES:" + QByteArray::number(tavro.pid()) + ";");
            socket.disconnectFromServer();
        }
        QVERIFY(tavro.state() == QProcess::Running);

        QVERIFY2(QFileInfo(log).size() <= kLimit + kSlack, qPrintable(QString::number(QFileInfo(log).size())));
        QVERIFY(QFileInfo(log + ".old").size() > kLimit);
        QVERIFY(QFileInfo(log + ".old").size() <= kLimit + kSlack);
        // The last peer's pieces: all but the last logged, then one line.
        const QByteArray lines = tavro.log();
        for (int j = 0; j < logged; ++j)
            QVERIFY(lines.contains("Application Error: unknown command " + lastPieces.at(j) + " passed in local socket"));
        QVERIFY(!lines.contains(lastPieces.last()));
        QVERIFY(lines.contains("] Application Error: more than " + QByteArray::number(logged)
                               + " unknown commands from one local socket client, the rest are not logged\n"));
    }

    // A process of the same user holds 300 connections open and silent. The
    // running instance keeps the newest few and closes the rest at once, and
    // a real second start still hands over.
    void secondStartHandsOverWhileConnectionsAreHeld()
    {
        const int held = 300;
        const int served = InstanceLimits().maxClients;
        TavroProcess first(m_env);
        first.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(first.logged("starting server and app.."), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!exchange().isEmpty(), 30000);

        std::vector<int> connections;
        for (int i = 0; i < held; ++i) {
            connections.push_back(holdConnection(socketPath()));
            QVERIFY(connections.back() >= 0);
        }
        auto closedCount = [&] { return int(std::count_if(connections.begin(), connections.end(), closedByPeer)); };
        QTRY_COMPARE_WITH_TIMEOUT(closedCount(), held - served, 30000);
        // The newest are the ones served.
        QVERIFY(std::none_of(connections.end() - served, connections.end(), closedByPeer));

        TavroProcess second(m_env);
        second.startTavro();
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.logged("show command response received, pid = " + QByteArray::number(first.pid())),
                 second.log().constData());
        QVERIFY(!second.logged("starting server and app"));
        QVERIFY(first.state() == QProcess::Running);
        // To make room for it, the oldest held connection went.
        QTRY_COMPARE_WITH_TIMEOUT(closedCount(), held - served + 1, 30000);
        for (int fd : connections)
            ::close(fd);
    }

    // SIGTERM (a logout, systemctl, kill) asks the running program to quit
    // as the tray's "Exit" does: it ends normally, and says why.
    void terminationSignalEndsTheProgram()
    {
        TavroProcess tavro(m_env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.logged("starting server and app.."), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!exchange().isEmpty(), 30000); // the window is up
        QCOMPARE(::kill(pid_t(tavro.pid()), SIGTERM), 0);
        QVERIFY(tavro.waitForFinished(30000));
        QCOMPARE(tavro.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tavro.exitCode(), 0);
        QVERIFY2(tavro.logged("Application Info: SIGTERM received, quiting.."), tavro.log().constData());
    }

    // Termination signals ask to quit from before the engine starts: one
    // that comes while a first start is still starting ends it normally,
    // and a first run that a signal ended does not start the program again.
    void terminationSignalEndsAFirstStart()
    {
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        QProcessEnvironment env = m_env;
        env.insert("XDG_CACHE_HOME", cache.path());
        TavroProcess tavro(env);
        tavro.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(tavro.logged("] first start: no cache folder " + QFile::encodeName(cache.path())
                                              + "/tavro/krv yet; Tavro starts again once this run ends\n"),
                                 30000);
        QCOMPARE(::kill(pid_t(tavro.pid()), SIGTERM), 0);
        QVERIFY(tavro.waitForFinished(30000));
        QCOMPARE(tavro.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tavro.logged("Application Info: SIGTERM received, quiting.."), tavro.log().constData());
        QVERIFY2(tavro.logged("] the first start was ended by a termination signal: Tavro does not start again\n"),
                 tavro.log().constData());
        QVERIFY(!tavro.logged("Tavro starts again in"));
    }

    // A first run (no cache folder yet) ends by starting the program again:
    // here the start hands over to a stand-in instance, ends, and a second
    // process of the program, started by the first, asks the stand-in too.
    void firstRunStartsTheProgramAgain()
    {
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        QProcessEnvironment env = m_env;
        env.insert("XDG_CACHE_HOME", cache.path());
        StandInInstance standIn("RES:4242;");
        QLocalServer::removeServer(socketPath());
        QVERIFY(standIn.listen(socketPath()));

        TavroProcess first(env);
        first.startTavro();
        QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning, 30000);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(first.logged("show command response received, pid = 4242"));
        QVERIFY(QFileInfo(cache.path() + "/tavro/krv").isDir());

        // The relaunched program: another process, the same exchange.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.connections, 2, 30000);
        QByteArray relaunched;
        QTRY_VERIFY_WITH_TIMEOUT((relaunched = FinishedLines::bytesFrom(cache.path() + "/tavro/krv.log"),
                                  relaunched.count("show command response received, pid = 4242") == 2),
                                 30000);
        static const QRegularExpression starts(QStringLiteral("^\\[(\\d+):.*connecting local socket"),
                                               QRegularExpression::MultilineOption);
        QSet<QString> pids;
        auto it = starts.globalMatch(QString::fromUtf8(relaunched));
        while (it.hasNext())
            pids.insert(it.next().captured(1));
        QCOMPARE(pids.size(), 2);
        QVERIFY(pids.contains(QString::number(first.pid())));
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"

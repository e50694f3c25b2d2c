// Start-up values: the first-run flag, the engine settings a page sees,
// the program's file name and the restart after a first run.
#include "client/browser/EngineSettings.h"
#include "platform/BoundedLogFile.h"
#include "client/shell/startup.h"
#include "platform/ProcessStarter.h"

#include "tests/support/PageScript.h"
#include "tests/support/Sleepers.h"

#include <QtTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QProcess>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

struct RecordingStarter : ProcessStarter
{
    struct Call { QString program; QStringList arguments; bool elevated; };
    QList<Call> calls;
    bool start(const QString &p, const QStringList &a, const QString &) override
    {
        calls.append({p, a, false});
        return true;
    }
    bool startElevated(const QString &p, const QStringList &a, const QString &) override
    {
        calls.append({p, a, true});
        return true;
    }
};

// Answers one HTTP request with a small page and keeps the request's head.
class OneShotServer : public QTcpServer
{
public:
    QByteArray head;
    OneShotServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                head += s->readAll();
                if (!head.contains("\r\n\r\n"))
                    return;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 25\r\n"
                         "Connection: close\r\n\r\n<title>ok</title>ok page.");
                s->disconnectFromHost();
            });
        });
    }
};

QByteArray header(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ":"))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

// Whether the user can reach and run `program` (every folder above it open
// to them): asked of the system as that user.
bool runnableBy(uid_t user, const QString &setpriv, const QString &program)
{
    QProcess probe;
    probe.start(setpriv, {"--reuid=" + QString::number(user), "--regid=" + QString::number(user), "--clear-groups",
                          QStandardPaths::findExecutable("test"), "-x", program});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// A sanitized child that runs as another user reads the suppression files
// its options name as that user, and the checkout they lie in may be closed
// to others: copies them into `folder` (which that user can enter) and
// points the child's options there. Options without files stay as they are.
bool shareSanitizerFiles(QProcessEnvironment &env, const QString &folder)
{
    static const QString kSuppressions = QStringLiteral("suppressions=");
    for (const QString &variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        QStringList options = env.value(variable).split(':');
        for (QString &option : options) {
            if (!option.startsWith(kSuppressions))
                continue;
            const QString copy = folder + "/" + variable + "-" + QFileInfo(option.mid(kSuppressions.size())).fileName();
            if (!QDir().mkpath(folder) || !QFile::copy(option.mid(kSuppressions.size()), copy))
                return false;
            const auto readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
            const auto open = readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
            if (!QFile::setPermissions(copy, readable | QFileDevice::WriteOwner)
                || !QFile::setPermissions(folder, open | QFileDevice::WriteOwner))
                return false;
            option = kSuppressions + copy;
        }
        if (env.contains(variable))
            env.insert(variable, options.join(':'));
    }
    return true;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CACHE_HOME", m_home.path().toLocal8Bit());
    }

    void firstRunIsTheMissingCacheFolder()
    {
        const QString krv = m_home.path() + "/tavro/krv";
        QVERIFY(!QFileInfo::exists(krv));
        QVERIFY(EngineSettings::checkFirstRun());
        QCOMPARE(EngineSettings::cacheFolder(), krv);
        // Deciding does not make the folder: a start that ends before the
        // engine uses it leaves the next start a first run.
        QVERIFY(!QFileInfo::exists(krv));
        QVERIFY(EngineSettings::checkFirstRun());
        QVERIFY(!EngineSettings::cacheFolderExists());
        // The engine makes it as it starts.
        EngineSettings::applyToProfile(QWebEngineProfile::defaultProfile());
        QVERIFY(QFileInfo(krv).isDir());
        QVERIFY(EngineSettings::cacheFolderExists());
        // Only the user may enter the folders that hold the cache and the log.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileInfo folder(m_home.path() + "/tavro");
        QVERIFY(folder.permission(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(folder.permissions() & others, QFileDevice::Permissions());
        QVERIFY(!EngineSettings::checkFirstRun());
    }

    // The program's log, as it sets it up: a file past 8 MiB is set aside.
    void fullLogIsSetAside()
    {
        const QString log = EngineSettings::logFile();
        QCOMPARE(EngineSettings::logLimitBytes(), qint64(8 * 1024 * 1024));
        {
            QFile big(log);
            QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(big.resize(8 * 1024 * 1024 + 1));
        }
        const int savedError = ::dup(STDERR_FILENO);
        bool redirected = false;
        {
            BoundedLogFile file(log, EngineSettings::logLimitBytes());
            redirected = file.redirectStandardError();
        }
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
        QVERIFY(redirected);
        QCOMPARE(QFileInfo(log + ".old").size(), qint64(8 * 1024 * 1024 + 1));
        QCOMPARE(QFileInfo(log).size(), qint64(0));
        QCOMPARE(QFileInfo(log).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void engineLogGoesToTheUserFolder()
    {
        const QStringList flags = EngineSettings::chromiumFlags({"--some-switch"});
        QVERIFY(flags.contains("--enable-logging"));
        // Not a line per console message of every page: the program logs
        // those itself, bounded.
        QVERIFY(flags.contains("--log-level=1"));
        QVERIFY(flags.contains("--log-file=" + m_home.path() + "/tavro/krv.log"));
        QVERIFY(flags.contains("--lang=zh"));
        QVERIFY(flags.contains("--some-switch"));
    }

    void pageSeesUserAgentAndLocale()
    {
        QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
        EngineSettings::applyToProfile(profile);
        QCOMPARE(profile->persistentCookiesPolicy(), QWebEngineProfile::ForcePersistentCookies);

        OneShotServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QWebEnginePage page(profile);
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.load(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(header(server.head, "User-Agent"), QByteArray("Tavro"));
        QVERIFY(header(server.head, "Accept-Language").startsWith("zh"));
        QCOMPARE(runPageScript(&page, "navigator.language", 30000).toString(), QString("zh"));
    }

    // The program file is "tavro"; beside it the application folder can
    // hold the edition's folder "Tavro", which screen images are read from.
    void programFileLeavesRoomForTheEditionFolder()
    {
        const QString bin = qEnvironmentVariable("TAVRO_TEST_BIN");
        QCOMPARE(exeBaseName(), QString("tavro"));
        const QFileInfo program(bin + "/" + exeBaseName());
        QVERIFY2(program.isFile() && program.isExecutable(), qPrintable(program.filePath()));
        QCOMPARE(EngineSettings::userAgent(), QString("Tavro"));

        const QString editionFolder = bin + "/Tavro";
        const bool existed = QFileInfo(editionFolder).isDir();
        QVERIFY2(existed || QDir(bin).mkdir("Tavro"), qPrintable(editionFolder + " cannot be made"));
        QVERIFY(QFileInfo(editionFolder).isDir());
        if (!existed)
            QDir(bin).rmdir("Tavro");
    }

    void relaunchIsAPlainStartOfTheSameProgram()
    {
        RecordingStarter starter;
        setAppFolderPrefix("/opt/tavro/");
        relaunchElevated(starter);
        QCOMPARE(starter.calls.size(), 1);
        QCOMPARE(starter.calls[0].program, QString("/opt/tavro/tavro"));
        QCOMPARE(starter.calls[0].arguments, QStringList{"--after-first-start"});
        QVERIFY(!starter.calls[0].elevated);
    }

    // The restart's mark is read from the program's arguments.
    void restartIsMarkedByItsArgument_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("no arguments") << QByteArrayList{"tavro"} << false;
        QTest::newRow("the restart's argument") << QByteArrayList{"tavro", "--after-first-start"} << true;
        QTest::newRow("among others") << QByteArrayList{"tavro", "-style", "fusion", "--after-first-start"} << true;
        QTest::newRow("the program's own name does not count") << QByteArrayList{"--after-first-start"} << false;
        QTest::newRow("a longer argument") << QByteArrayList{"tavro", "--after-first-start=1"} << false;
    }

    void restartIsMarkedByItsArgument()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(bool, restarted);
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        QCOMPARE(isRestartAfterFirstRun(int(argv.size()), argv.data()), restarted);
    }

    // After the event loop: a first run whose cache folder exists by now,
    // that was not itself the restart of one and that no termination signal
    // ended, pauses 2,000 ms and starts the program again; any other run
    // ends without a restart, so a cache folder that never lasts cannot
    // restart the program for ever, and a program that was told to go
    // does not come back.
    void restartOnlyAfterAFirstRun_data()
    {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<bool>("bySignal");
        QTest::addColumn<QList<int>>("pauses");
        QTest::addColumn<int>("starts");
        QTest::newRow("first start, folder made") << true << true << false << false << QList<int>{2000} << 1;
        QTest::newRow("first start, folder not made") << true << false << false << false << QList<int>() << 0;
        QTest::newRow("first start ended by a signal") << true << true << false << true << QList<int>() << 0;
        QTest::newRow("restart, folder made") << true << true << true << false << QList<int>() << 0;
        QTest::newRow("restart, folder not made") << true << false << true << false << QList<int>() << 0;
        QTest::newRow("later start") << false << true << false << false << QList<int>() << 0;
        QTest::newRow("later start of a restart") << false << true << true << false << QList<int>() << 0;
        QTest::newRow("later start ended by a signal") << false << true << false << true << QList<int>() << 0;
    }

    void restartOnlyAfterAFirstRun()
    {
        QFETCH(bool, firstRun);
        QFETCH(bool, folderExists);
        QFETCH(bool, restarted);
        QFETCH(bool, bySignal);
        QFETCH(QList<int>, pauses);
        QFETCH(int, starts);

        RecordingStarter starter;
        RecordingSleeper sleeper;
        setAppFolderPrefix("/opt/tavro/");
        setFirstRun(firstRun);
        relaunchAfterFirstRun(sleeper, starter, folderExists, restarted, bySignal);
        setFirstRun(false);
        QCOMPARE(QList<int>(sleeper.pauses.begin(), sleeper.pauses.end()), pauses);
        QCOMPARE(starter.calls.size(), starts);
        if (starts) {
            QCOMPARE(starter.calls[0].program, QString("/opt/tavro/tavro"));
            QCOMPARE(starter.calls[0].arguments, QStringList{"--after-first-start"});
        }
    }

    // A cache folder that cannot be made: the refusal names the folder and
    // the reason.
    void cacheFolderRefusal()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString file = home.filePath("cache-file");
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QByteArray saved = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(file));
        QString refusal;
        const bool firstRun = EngineSettings::checkFirstRun(&refusal);
        const bool exists = EngineSettings::cacheFolderExists();
        qputenv("XDG_CACHE_HOME", saved);
        QVERIFY(firstRun);
        QVERIFY(!exists);
        QCOMPARE(refusal, "cannot make the cache folder " + file + "/tavro/krv (" + file + ": not a folder)");
    }

    // A start that cannot make its cache folder would be a first start
    // every time. It does not run: it ends with a non-zero code and one
    // line on the terminal, the same line in the log when the log can be
    // opened, and starts nothing.
    void startWithoutCacheFolderEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("folder"); // the one that cannot be made, below the test's folder
        QTest::addColumn<bool>("logged");
        QTest::newRow("cache home is a regular file") << "file" << "cache" << false;
        QTest::newRow("home the user cannot write") << "home" << "home/.cache" << false;
        QTest::newRow("the cache folder's place holds a file") << "krv" << "cache/tavro/krv" << true;
    }

    void startWithoutCacheFolderEnds()
    {
        QFETCH(QString, how);
        QFETCH(QString, folder);
        QFETCH(bool, logged);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Root writes into any folder: as root, the home row runs the
        // program as nobody.
        const bool asNobody = how == "home" && ::geteuid() == 0;
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (asNobody && setpriv.isEmpty())
            QSKIP("running as root without setpriv: no user to whom a home can be closed");
        const QString program = qEnvironmentVariable("TAVRO_TEST_BIN") + "/" + exeBaseName();
        if (asNobody && !runnableBy(kNobody, setpriv, program))
            QSKIP("the program lies in a folder closed to other users: nobody cannot start it");
        const QString home = root.filePath("home"), cache = root.filePath("cache");
        QVERIFY(QDir().mkpath(home));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", root.path());
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QString cacheFolder = cache + "/tavro/krv";
        if (how == "file") {
            QVERIFY(QFile(cache).open(QIODevice::WriteOnly));
            env.insert("XDG_CACHE_HOME", cache);
        } else if (how == "home") {
            if (asNobody) {
                QVERIFY(QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFileDevice::ExeOther));
                QCOMPARE(::chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);
                QVERIFY(shareSanitizerFiles(env, root.filePath("sanitizer")));
            }
            QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            env.remove("XDG_CACHE_HOME");
            cacheFolder = home + "/.cache/tavro/krv";
        } else {
            QVERIFY(QDir().mkpath(cache + "/tavro"));
            QVERIFY(QFile(cacheFolder).open(QIODevice::WriteOnly));
            env.insert("XDG_CACHE_HOME", cache);
        }

        QProcess tavro;
        tavro.setProcessEnvironment(env);
        if (asNobody)
            tavro.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        else
            tavro.start(program, QStringList());
        QVERIFY(tavro.waitForStarted());
        const qint64 pid = tavro.processId();
        const bool ended = tavro.waitForFinished(30000);
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(ended);
        QCOMPARE(tavro.exitStatus(), QProcess::NormalExit);
        QVERIFY(tavro.exitCode() != 0);

        const QByteArray terminal = tavro.readAllStandardError();
        const QString reason = how == "home" ? QString::fromLocal8Bit(std::strerror(EACCES)) : "not a folder";
        const QString expected = QStringLiteral("cannot make the cache folder %1 (%2: %3)")
                                     .arg(cacheFolder, root.filePath(folder), reason);
        const QByteArrayList lines = terminal.trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith("] " + expected.toLocal8Bit()), terminal.constData());
        QVERIFY(lines[0].startsWith("[" + QByteArray::number(pid) + ":ERROR:")); // setpriv replaces itself with the program

        QFile log(cache + "/tavro/krv.log");
        if (logged) {
            QVERIFY(log.open(QIODevice::ReadOnly));
            QCOMPARE(log.readAll(), lines[0] + "\n");
        } else {
            QVERIFY(!log.exists());
        }
        QVERIFY(!QFileInfo(cacheFolder).isDir());
        QVERIFY(tavro.readAllStandardOutput().isEmpty());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The engine's flags, as Tavro exports them before its first engine object.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    EngineSettings::exportChromiumFlags({});
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"

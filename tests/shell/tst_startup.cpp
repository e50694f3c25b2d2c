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
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <unistd.h>

namespace {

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
        QVERIFY(QFileInfo(krv).isDir());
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
        QVERIFY(starter.calls[0].arguments.isEmpty());
        QVERIFY(!starter.calls[0].elevated);
    }

    // After the event loop: a first run pauses 2,000 ms, then starts the
    // program again; any other run ends without a restart.
    void restartOnlyAfterAFirstRun_data()
    {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<QList<int>>("pauses");
        QTest::addColumn<int>("starts");
        QTest::newRow("first run") << true << QList<int>{2000} << 1;
        QTest::newRow("later run") << false << QList<int>() << 0;
    }

    void restartOnlyAfterAFirstRun()
    {
        QFETCH(bool, firstRun);
        QFETCH(QList<int>, pauses);
        QFETCH(int, starts);

        RecordingStarter starter;
        RecordingSleeper sleeper;
        setAppFolderPrefix("/opt/tavro/");
        setFirstRun(firstRun);
        relaunchAfterFirstRun(sleeper, starter);
        setFirstRun(false);
        QCOMPARE(QList<int>(sleeper.pauses.begin(), sleeper.pauses.end()), pauses);
        QCOMPARE(starter.calls.size(), starts);
        if (starts)
            QCOMPARE(starter.calls[0].program, QString("/opt/tavro/tavro"));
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

#include "client/shell/startup.h"

#include "client/shell/AppLog.h"
#include "client/shell/Application.h"
#include "client/shell/QuitSignalGroups.h"
#include "client/shell/Window.h"
#include "client/browser/EngineSettings.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/ClientHandler.h"
#include "platform/BoundedLogFile.h"
#include "platform/ProcessStarter.h"
#include "platform/QuitSignals.h"
#include "platform/Sleeper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <atomic>
#include <cstring>
#include <memory>

namespace {
QString g_appFolderPrefix;
bool g_firstRun = false;
std::atomic<bool> g_quitRequested{false};

// A first run restarts the program after this pause, once it has ended.
constexpr int kRelaunchDelayMs = 2000;
// The exit code of a start that cannot make its cache folder.
constexpr int kNoCacheFolderExitCode = 1;

// One line of the start itself, in the form of the program's other lines.
void startupError(const QString &text)
{
    qCritical().noquote() << QStringLiteral("[%1:ERROR:client/startup] %2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(text);
}
} // namespace

const char kRestartArgument[] = "--after-first-start";

ClientHandler *appClientHandler = nullptr;

const QString &exeBaseName()
{
    static const QString name = QStringLiteral("tavro");
    return name;
}

const QString &appFolderPrefix() { return g_appFolderPrefix; }
void setAppFolderPrefix(const QString &prefix) { g_appFolderPrefix = prefix; }

bool isFirstRun() { return g_firstRun; }
void setFirstRun(bool firstRun) { g_firstRun = firstRun; }

void setQuitRequested() { g_quitRequested = true; }
bool isQuitRequested() { return g_quitRequested; }

void quitOnce()
{
    if (g_quitRequested.exchange(true))
        return;
    // Posted, not called: a quit asked for before the event loop runs (a
    // start that cannot listen fails inside Application::start) must still
    // end that loop once it starts.
    if (Application::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool isRestartAfterFirstRun(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kRestartArgument) == 0)
            return true;
    }
    return false;
}

void relaunchElevated(ProcessStarter &starter)
{
    // A browser never runs as root, so the restart is a plain start as the
    // same user; its result is not examined.
    starter.start(appFolderPrefix() + exeBaseName(), QStringList{QString::fromLatin1(kRestartArgument)});
}

void relaunchAfterFirstRun(Sleeper &sleeper, ProcessStarter &starter, bool cacheFolderExists, bool restarted)
{
    // Without the folder the next start would be a first run again, and so
    // would every one after it.
    if (!isFirstRun() || !cacheFolderExists || restarted)
        return;
    sleeper.pause(kRelaunchDelayMs);
    relaunchElevated(starter);
}

void requestQuit()
{
    if (Window *window = Application::mainWindow())
        window->oncloseApp();
    else
        quitOnce();
}

void quitOnSignals(QuitSignals &watcher, SteadyClock clock)
{
    auto groups = std::make_shared<QuitSignalGroups>(std::move(clock));
    QObject::connect(&watcher, &QuitSignals::received, &watcher, [groups](int signalNumber) {
        if (!groups->startsRequest()) {
            APP_INFO(QStringLiteral("%1 received with the signal before it: the same quit request")
                         .arg(QuitSignals::nameOf(signalNumber)));
            return;
        }
        APP_INFO(QStringLiteral("%1 received, quiting..").arg(QuitSignals::nameOf(signalNumber)));
        requestQuit();
    });
}

int runApplication(int argc, char **argv)
{
    // The window applies its own DPI scale step, so Qt's scaling stays off.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // The cache folder is made before standard error moves to the log: a
    // start that cannot make it says so on the terminal too.
    const bool restarted = isRestartAfterFirstRun(argc, argv);
    QString cacheRefusal;
    const bool firstRun = EngineSettings::checkFirstRun(&cacheRefusal);
    if (!cacheRefusal.isEmpty())
        startupError(cacheRefusal);

    // Everything on standard error goes to the log, which stays bounded for
    // the whole run.
    BoundedLogFile log(EngineSettings::logFile(), EngineSettings::logLimitBytes());
    const bool logged = log.redirectStandardError();
    if (!cacheRefusal.isEmpty()) {
        // Every start would be a first run: the program does not run.
        if (logged)
            startupError(cacheRefusal);
        return kNoCacheFolderExitCode;
    }
    if (logged)
        log.checkEveryMessage();
    else
        qWarning().noquote() << "cannot write the log file" << EngineSettings::logFile();
    setFirstRun(firstRun);

    int exitCode = -1;
    std::unique_ptr<ClientHandler> clientHandler; // outlives the views the Application deletes
    {
        Application app(argc, argv);
        if (!log.startWatching(&app))
            qWarning("the log file cannot be watched; only the program's own lines keep it bounded");
        BrowserEngine engine; // before the first engine object
        // SIGTERM, SIGINT and SIGHUP ask to quit like the tray's "Exit"
        // while the event loop runs; afterwards they end the process again.
        // Watched once the engine runs: the engine's own start-up may set
        // signals back to their default handling.
        QuitSignals quitSignals;
        quitOnSignals(quitSignals);
        clientHandler = std::make_unique<ClientHandler>();
        appClientHandler = clientHandler.get();
        engine.sendDownloadProgressTo(clientHandler.get());
        app.setClientHandler(clientHandler.get());

        if (!isQuitRequested()) {
            app.start();
            exitCode = app.exec();
        }
    } // the Application deletes the main window, which closes the browsers
    appClientHandler = nullptr;
    clientHandler.reset();

    ProcessStarter starter;
    relaunchAfterFirstRun(Sleeper::system(), starter, EngineSettings::cacheFolderExists(), restarted);
    return exitCode;
}

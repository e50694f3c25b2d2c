// Tavro's browser host as the program runs it: its engine settings and
// flags, its own content responder answering the content host from a
// resource pack, then the Application opens the main window, whose view
// loads the start page; then the page sends queries through ClientRequest
// that the main window's script function dispatcher answers, in batches
// bench_browser asks for (BatchRunner). At the end the program idles for a
// second while the timer events that reach Tavro's own objects are counted.
#include "BenchCommon.h"

#include "client/shell/Application.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"
#include "client/browser/EngineSettings.h"
#include "client/browser/ClientApp.h"
#include "client/browser/content/ContentServer.h"
#include "tools/packbuilder/PackWriter.h"

#include <QWebEngineProfile>

#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kIdleMs = 1000;

// Counts the timer events that reach Tavro's own objects: those of its own
// classes, and timers and socket notifiers whose parent is one of them.
class IdleWatch : public QObject
{
public:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && isOwn(receiver))
            m_classes << QString::fromLatin1(receiver->metaObject()->className());
        return false;
    }
    const QStringList &ownTimerEvents() const { return m_classes; }

private:
    static bool isOwn(const QObject *object)
    {
        const QByteArray name = object->metaObject()->className();
        if ((name == "QTimer" || name == "QSocketNotifier") && object->parent())
            return isOwn(object->parent());
        return !name.startsWith('Q') || name == "QCefWebView";
    }

    QStringList m_classes;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    // The same start page as the bare program, packed the way the build
    // packs web/.
    QTemporaryDir packDir;
    const QString packPath = packDir.filePath(QStringLiteral("theme.pak"));
    PackWriter writer;
    if (!writer.add(QStringLiteral("theme/Tavro/client.html"), bench::startPage()) || !writer.write(packPath)) {
        bench::report("pack-failed");
        return 1;
    }

    ClientHandler handler;
    Application app(argc, argv);
    app.setClientHandler(&handler);
    // What the program's start does before its first engine object.
    ContentServer content(ContentServer::defaultSettings());
    content.loadPack(packPath);
    if (!content.start()) {
        bench::report("responder-failed");
        return 1;
    }
    EngineSettings::exportChromiumFlags(ClientApp::chromiumFlags() << content.hostResolverFlag());
    EngineSettings::applyToProfile(QWebEngineProfile::defaultProfile());

    // Idle: nothing of Tavro's should wake up on its own now.
    const auto idleThenExit = [] {
        auto *watch = new IdleWatch;
        qApp->installEventFilter(watch);
        QTimer::singleShot(kIdleMs, [watch] {
            qApp->removeEventFilter(watch);
            const QStringList &events = watch->ownTimerEvents();
            bench::report("idle_timer_events=" + QByteArray::number(events.size()) + " "
                          + events.join(QLatin1Char(',')).toLatin1());
            QCoreApplication::exit(0);
        });
    };
    std::unique_ptr<bench::BatchRunner> runner;
    app.start();
    // The main window appears from the event loop; watch for its page.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        Window *window = mainWindow();
        if (!window || !window->view()->ownBrowser())
            return;
        poll.stop();
        BrowserPage *page = window->view()->ownBrowser();
        runner = std::make_unique<bench::BatchRunner>(
            page,
            QStringLiteral("function (text, done) { ClientRequest({request: '{\"FuncName\":\"GetMonitorStatus\"}', "
                           "onSuccess: done}); }"),
            idleThenExit);
        QObject::connect(page, &QWebEnginePage::loadFinished, [&runner](bool ok) {
            bench::report(ok ? "loaded" : "load-failed");
            runner->start();
        });
    });
    poll.start(0);
    return app.exec();
}

// Tavro's browser host as the program runs it: the Application opens the
// main window, whose view loads the start page from the content host; then
// the page sends echo queries through ClientRequest to the main window.
#include "BenchCommon.h"

#include "client/Application.h"
#include "client/Window.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"

#include <QTemporaryDir>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    ClientHandler handler;
    appClientHandler = &handler;
    Application app(argc, argv);
    PageServer server(bench::startPage());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", bench::chromiumFlags(QStringLiteral(TAVRO_CONTENT_HOST), server.url().port()));

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {});
    app.start();
    // The main window appears from the event loop; watch for its page.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        Window *window = mainWindow();
        if (!window || !window->view()->ownBrowser())
            return;
        poll.stop();
        window->setQueryHandler([](const QString &request, QueryCallbackPtr callback) { callback->Success(request); });
        BrowserPage *page = window->view()->ownBrowser();
        QObject::connect(page, &QWebEnginePage::loadFinished, [page](bool ok) {
            bench::report(ok ? "loaded" : "load-failed");
            page->runJavaScript(bench::roundTripLoop(QStringLiteral(
                "function (text, done) { ClientRequest({request: text, onSuccess: done}); }")));
            bench::collectMedian(page, [] { QCoreApplication::exit(0); });
        });
    });
    poll.start(0);
    return app.exec();
}

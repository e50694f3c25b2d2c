// The bare engine: one QWebEngineView loads the same start page, and a
// QWebChannel echo object answers the same round trips (BatchRunner).
#include "BenchCommon.h"

#include <QApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineView>

// Answers the page's round trips: the page calls echo through the web channel, and the reply runs
// the page's callback, which ends one timed round trip.
class Echo : public QObject
{
    Q_OBJECT
public slots:
    QString echo(const QString &text) { return text; }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    PageServer server(bench::startPage());
    // The engine flags go into the environment here, after the server is up so its port is known,
    // and before the view is made, since the engine reads them when it starts.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", bench::chromiumFlags(QStringLiteral(TAVRO_CONTENT_HOST), server.url().port()));

    QWebEngineView view;
    view.resize(1200, 800);
    Echo echo;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("echo"), &echo);
    view.page()->setWebChannel(&channel);
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    const QString libraryText = QString::fromUtf8(library.readAll());

    QWebEnginePage *page = view.page();
    // The send function uses window.echoObject, which exists only once the channel is up, so the
    // runner must not start before the 'channel' title.
    bench::BatchRunner runner(page, QStringLiteral("function (text, done) { window.echoObject.echo(text, done); }"),
                              [] { QCoreApplication::exit(0); });
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) {
        bench::report(ok ? "loaded" : "load-failed");
        // The echo object first, then the round trips.
        page->runJavaScript(libraryText + QStringLiteral(
            "new QWebChannel(qt.webChannelTransport, function (ch) { window.echoObject = ch.objects.echo;"
            " document.title = 'channel'; });"));
    });
    // BatchRunner ignores this title because it does not start with "batch ".
    QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString &title) {
        if (title == QLatin1String("channel"))
            runner.start();
    });
    // The host-resolver rule maps this host to the loopback server.
    view.load(QUrl(QStringLiteral("http://") + QStringLiteral(TAVRO_CONTENT_HOST) + QStringLiteral("/local/Tavro/client.html")));
    view.show();
    return app.exec();
}

#include "bench_bare_page.moc"

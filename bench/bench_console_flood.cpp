// A page that floods the console, against Tavro's main process: the
// program starts as runApplication starts it (standard error on the bounded
// log file, checked after every Qt message and watched for writes; the
// Application, the browser engine with its content responder, the client
// handler, the main window), its start page calls console.error in a loop
// for the given seconds and meanwhile sends a page query every 100 ms,
// timed in the page. Printed: the main process's resident memory before,
// during and after the flood, its processor time, the query round trips and
// the size of the log. With "--bare" the same page runs in a bare engine
// view served by a loopback server, for comparison.
//
//   xvfb-run -a build/bin/bench_console_flood [flood seconds] [after seconds] [--bare]
//       [--frame] [--index] [--context] [--worker] [--chars=N]
//
// "--frame" floods through the console of a new frame of the page,
// "--context" through a console.context() of the page's (or the frame's)
// console, "--index" through the console of a new frame reached as
// window[n] in the step that adds it (before the page's script bounds it),
// "--worker" from a dedicated worker, which no script of the program
// reaches; "--chars=N" makes each message N characters and more
// (60 unless given).
#include "BenchCommon.h"

#include "client/shell/Application.h"
#include "client/browser/EngineSettings.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"
#include "platform/BoundedLogFile.h"
#include "tools/packbuilder/PackWriter.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

// The page that floods. window.flood(how, chars) floods with messages of
// `chars` characters and more; `how` names the console: "" the page's own,
// "frame" a new frame's, "index" a new frame's reached by index at once,
// "context" a context of the page's, "frame context" a context of a new
// frame's, "worker" a dedicated worker's.
QByteArray floodPage()
{
    return R"(<!doctype html><html><head><title>flood</title></head><body><script>
window.flooding = false;
window.floodCount = 0;
window.queryTimes = [];
var floodLoop = function (target, pad, counted, more) {
    var n = 0;
    var step = function () {
        if (!more())
            return;
        for (var i = 0; i < 2000; i++)
            target.error('flood message ' + (n++) + ' ' + pad);
        counted(n);
        setTimeout(step, 0);
    };
    step();
};
window.flood = function (how, chars) {
    var pad = 'x'.repeat(chars);
    if (how === 'worker') {
        var source = 'var floodLoop = ' + floodLoop.toString() + ';'
            + 'var on = true; onmessage = function () { on = false; };'
            + 'floodLoop(console, ' + JSON.stringify(pad) + ', function (n) { postMessage(n); },'
            + ' function () { return on; });';
        var worker = new Worker(URL.createObjectURL(new Blob([source])));
        worker.onmessage = function (e) { window.floodCount = e.data; };
        window.stopFlood = function () { worker.postMessage('stop'); };
        return;
    }
    var target = console;
    if (how.indexOf('index') >= 0) {
        // Added and reached by index in one step, before the page script
        // bounds the frame's console: its function is kept as it was.
        document.body.appendChild(document.createElement('iframe'));
        var frameConsole = window[window.length - 1].console, raw = frameConsole.error;
        target = {error: function (text) { raw.call(frameConsole, text); }};
    } else if (how.indexOf('frame') >= 0) {
        target = document.body.appendChild(document.createElement('iframe')).contentWindow.console;
    }
    if (how.indexOf('context') >= 0)
        target = target.context('flood');
    floodLoop(target, pad, function (n) { window.floodCount = n; }, function () { return window.flooding; });
};
window.query = function () {
    if (!window.flooding || typeof ClientRequest === 'undefined')
        return;
    var start = performance.now();
    var done = function () {
        window.queryTimes.push(performance.now() - start);
        setTimeout(window.query, 100);
    };
    ClientRequest({request: '{"FuncName":"GetMonitorStatus"}', persistent: false,
                   onSuccess: done, onFailure: done});
};
</script></body></html>)";
}

// How the page floods: through which console, with how long messages.
struct FloodWay
{
    QString how;
    int chars = 60;
};

qint64 residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            qint64 kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Samples the resident memory once a second on a thread of its own, so a
// busy GUI thread does not skew the samples.
class MemorySampler
{
public:
    MemorySampler()
        : m_thread([this] {
              while (!m_stop) {
                  {
                      std::lock_guard<std::mutex> guard(m_lock);
                      m_peak = std::max(m_peak, residentKiB());
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }
          })
    {
    }
    ~MemorySampler()
    {
        m_stop = true;
        m_thread.join();
    }
    qint64 takePeak()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const qint64 peak = m_peak;
        m_peak = residentKiB();
        return peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    qint64 m_peak = 0;
    std::thread m_thread;
};

QByteArray mib(qint64 kib) { return QByteArray::number(double(kib) / 1024.0, 'f', 0); }

// Drives the flood on `page` once it has loaded and prints the figures.
class FloodRun : public QObject
{
public:
    // `page` floods; `queryPage` (a page of its own renderer, idle but for
    // its queries) times the queries, so the figures are the GUI thread's
    // and not those of a renderer busy with its loop.
    FloodRun(QWebEnginePage *page, QWebEnginePage *queryPage, int floodSeconds, int afterSeconds, QString logPath,
             FloodWay way)
        : m_page(page), m_queryPage(queryPage), m_way(std::move(way)), m_floodSeconds(floodSeconds), m_afterSeconds(afterSeconds), m_logPath(std::move(logPath))
    {
    }

    void start()
    {
        // Let the start settle before the baseline.
        QTimer::singleShot(3000, this, [this] {
            m_sampler.takePeak();
            m_before = residentKiB();
            m_cpuBefore = cpuSeconds();
            m_started = std::chrono::steady_clock::now();
            bench::report("before_mib=" + mib(m_before));
            m_page->runJavaScript(QStringLiteral("window.flooding = true; flood('%1', %2);")
                                      .arg(m_way.how)
                                      .arg(m_way.chars));
            m_queryPage->runJavaScript(QStringLiteral("window.flooding = true; query();"));
            m_tick.start(5000);
        });
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    }

private:
    double elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    }

    void tick()
    {
        // The timer itself is late when the GUI thread is swamped; the
        // elapsed time says by how much.
        bench::report("t=" + QByteArray::number(elapsed(), 'f', 1) + "s rss_mib=" + mib(residentKiB())
                      + " peak_mib=" + mib(m_sampler.takePeak()) + " log_kib="
                      + QByteArray::number(QFileInfo(m_logPath).size() / 1024));
        if (m_stopped || elapsed() < m_floodSeconds)
            return;
        m_stopped = true;
        const double cpu = cpuSeconds() - m_cpuBefore;
        const double wall = elapsed();
        // Both pages answer in either order; the figures wait for both.
        const auto both = [this, cpu, wall] {
            if (++m_answers == 2)
                reportFlood(m_messages, m_queryTimes, cpu, wall);
        };
        m_queryPage->runJavaScript(QStringLiteral("window.flooding = false; window.queryTimes"),
                                   [this, both](const QVariant &value) {
                                       m_queryTimes = value.toList();
                                       both();
                                   });
        m_page->runJavaScript(QStringLiteral("window.flooding = false; if (window.stopFlood) stopFlood(); window.floodCount"),
                              [this, both](const QVariant &value) {
                                  m_messages = value.toLongLong();
                                  both();
                              });
    }

    void reportFlood(qint64 messages, const QVariantList &times, double cpu, double wall)
    {
        m_during = residentKiB();
        std::vector<double> ms;
        for (const QVariant &t : times)
            ms.push_back(t.toDouble());
        std::sort(ms.begin(), ms.end());
        const auto pct = [&ms](double p) {
            return ms.empty() ? -1.0 : ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
        };
        bench::report("flood_s=" + QByteArray::number(wall, 'f', 1) + " messages=" + QByteArray::number(messages)
                      + " cpu_s=" + QByteArray::number(cpu, 'f', 1) + " rss_end_of_flood_mib=" + mib(m_during)
                      + " growth_mib=" + mib(m_during - m_before));
        bench::report("queries=" + QByteArray::number(qint64(ms.size())) + " median_ms="
                      + QByteArray::number(pct(0.5), 'f', 2) + " p90_ms=" + QByteArray::number(pct(0.9), 'f', 2)
                      + " max_ms=" + QByteArray::number(ms.empty() ? -1.0 : ms.back(), 'f', 2));
        QTimer::singleShot(m_afterSeconds * 1000, this, [this] {
            m_tick.stop();
            const qint64 after = residentKiB();
            bench::report("after_mib=" + mib(after) + " growth_after_mib=" + mib(after - m_before)
                          + " log_kib=" + QByteArray::number(QFileInfo(m_logPath).size() / 1024) + " old_kib="
                          + QByteArray::number(QFileInfo(m_logPath + ".old").size() / 1024));
            QCoreApplication::exit(0);
        });
    }

    QWebEnginePage *m_page;
    QWebEnginePage *m_queryPage;
    const FloodWay m_way;
    QVariantList m_queryTimes;
    qint64 m_messages = 0;
    int m_answers = 0;
    const int m_floodSeconds;
    const int m_afterSeconds;
    const QString m_logPath;
    MemorySampler m_sampler;
    QTimer m_tick;
    qint64 m_before = 0;
    qint64 m_during = 0;
    double m_cpuBefore = 0;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_started;
};

// The bare program's stand-in for the page queries: a web channel echo.
class Echo : public QObject
{
    Q_OBJECT
public slots:
    QString echo(const QString &text) { return text; }
};

int runBare(int argc, char **argv, int floodSeconds, int afterSeconds, const FloodWay &way)
{
    QApplication app(argc, argv);
    PageServer server(floodPage());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", bench::chromiumFlags(QStringLiteral("bare.invalid"), 1));
    QWebEngineView view;
    view.resize(800, 600);
    view.show();
    QWebEnginePage queryPage;
    Echo echo;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("echo"), &echo);
    queryPage.setWebChannel(&channel);
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    const QString channelScript = QString::fromUtf8(library.readAll()) + QStringLiteral(
        "new QWebChannel(qt.webChannelTransport, function (ch) {"
        "  window.ClientRequest = function (o) { ch.objects.echo.echo(o.request, o.onSuccess); };"
        "  document.title = 'channel'; });");
    FloodRun run(view.page(), &queryPage, floodSeconds, afterSeconds, QString(), way);
    int loaded = 0;
    const auto started = [&run, &loaded](bool ok) {
        bench::report(ok ? "loaded" : "load-failed");
        if (++loaded == 2)
            run.start();
    };
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, &run, started);
    QObject::connect(&queryPage, &QWebEnginePage::loadFinished, &run,
                     [&](bool) { queryPage.runJavaScript(channelScript); });
    QObject::connect(&queryPage, &QWebEnginePage::titleChanged, &run, [&](const QString &title) {
        if (title == QLatin1String("channel"))
            started(true);
    });
    view.load(server.url());
    queryPage.load(server.url(QStringLiteral("/query")));
    return app.exec();
}

int runTavro(int argc, char **argv, int floodSeconds, int afterSeconds, const QString &packPath, const FloodWay &way)
{
    // As runApplication: the log first, then the application, the engine,
    // the client handler and the main window.
    BoundedLogFile log(EngineSettings::logFile(), EngineSettings::logLimitBytes());
    if (log.redirectStandardError())
        log.checkEveryMessage();
    ClientHandler handler; // outlives the views the Application deletes
    Application app(argc, argv);
    app.setClientHandler(&handler);
    log.startWatching(&app);
    BrowserEngine engine(packPath);
    engine.sendDownloadProgressTo(&handler);

    std::unique_ptr<FloodRun> run;
    std::unique_ptr<BrowserPage> queryPage;
    int loaded = 0;
    app.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        Window *window = mainWindow();
        if (!window || !window->view()->ownBrowser())
            return;
        poll.stop();
        BrowserPage *page = window->view()->ownBrowser();
        queryPage = std::make_unique<BrowserPage>(handler);
        run = std::make_unique<FloodRun>(page, queryPage.get(), floodSeconds, afterSeconds, log.path(), way);
        const auto started = [&run, &loaded](bool ok) {
            bench::report(ok ? "loaded" : "load-failed");
            if (++loaded == 2)
                run->start();
        };
        QObject::connect(page, &QWebEnginePage::loadFinished, run.get(), started);
        QObject::connect(queryPage.get(), &QWebEnginePage::loadFinished, run.get(), started);
        queryPage->load(Window::startUrl(window->editionName()));
    });
    poll.start(0);
    const int code = app.exec();
    run.reset();
    queryPage.reset();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool bare = args.removeAll(QStringLiteral("--bare")) > 0;
    FloodWay way;
    QStringList hows;
    for (const char *how : {"frame", "index", "context", "worker"})
        if (args.removeAll(QStringLiteral("--") + QLatin1String(how)) > 0)
            hows << QLatin1String(how);
    way.how = hows.join(QLatin1Char(' '));
    for (const QString &arg : args.filter(QStringLiteral("--chars=")))
        way.chars = arg.mid(8).toInt();
    args = args.filter(QRegularExpression(QStringLiteral("^\\d+$")));
    const int floodSeconds = args.value(0, QStringLiteral("60")).toInt();
    const int afterSeconds = args.value(1, QStringLiteral("20")).toInt();

    // Private folders: the log, the engine's cache and the instance socket.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    QDir().mkpath(home.filePath(QStringLiteral("cache/tavro/krv"))); // no first run

    if (bare)
        return runBare(argc, argv, floodSeconds, afterSeconds, way);

    const QString packPath = home.filePath(QStringLiteral("theme.pak"));
    PackWriter writer;
    if (!writer.add(QStringLiteral("theme/Tavro/client.html"), floodPage()) || !writer.write(packPath)) {
        bench::report("pack-failed");
        return 1;
    }
    return runTavro(argc, argv, floodSeconds, afterSeconds, packPath, way);
}

#include "bench_console_flood.moc"

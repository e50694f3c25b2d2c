// The browser widget with real pages: when its browser is created and with
// which address, the zoom compensation of the first navigation, and what a
// page shows after its renderer process has ended. The program runs on more
// than one display (see CMakeLists.txt): the zoom the first navigation sets
// depends on the desktop's height.
#include "tests/support/PageFixture.h"

#include "client/browser/RendererRecovery.h"
#include "client/browser/content/ErrorPage.h"

#include <QScreen>
#include <QTcpServer>
#include <QtTest>

#include <cmath>
#include <signal.h>

namespace {

constexpr int kWaitMs = PageFixture::kWaitMs;

// The zoom factor a page's first navigation sets on each display the tests
// run on (both at 96 DPI, scale step 1.0); 0 for any other display.
double expectedZoom(const QSize &screen)
{
    if (screen == QSize(1920, 1080))
        return 1.0; // desktop scale 1 and scale step 1: nothing to compensate
    if (screen == QSize(1366, 768))
        return std::pow(1.2, -double(768.0f / 1080.0f)); // zoom level minus the desktop scale
    return 0;
}

// Kills the renderer process of `page` and waits until the page has loaded
// what comes in its place; returns how the renderer ended (status, exit
// code), empty when it could not be killed or nothing loaded.
QList<QVariant> killRenderer(QWebEnginePage *page)
{
    const qint64 pid = page->renderProcessPid();
    if (pid <= 0)
        return {};
    QSignalSpy ended(page, &QWebEnginePage::renderProcessTerminated);
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    if (::kill(pid_t(pid), SIGKILL) != 0 || !ended.wait(kWaitMs)
        || !QTest::qWaitFor([&] { return !finished.isEmpty(); }, kWaitMs) || !finished.last().at(0).toBool())
        return {};
    return ended.first();
}

// Whether `page` shows `url` in a new document (markDocument marked the
// old one).
bool showsAgain(QWebEnginePage *page, const QUrl &url)
{
    return page->url() == url && runPageScript(page, "typeof window.killedHere", kWaitMs).toString() == "undefined";
}

// Marks the document that shows now, so that a new one can be told apart.
void markDocument(QWebEnginePage *page) { runPageScript(page, "window.killedHere = 1", kWaitMs); }

// The warnings logged while an instance lives (one at a time).
class Warnings
{
public:
    Warnings()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&Warnings::record);
    }
    ~Warnings() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg)
            s_lines << text;
        else if (s_previous)
            s_previous(type, context, text);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class BrowserViews : public QObject
{
    Q_OBJECT
public:
    explicit BrowserViews(PageFixture &fixture) : f(fixture) {}

private slots:
    void initTestCase();
    void cleanup();

    void zoomSetOnceOnFirstNavigation();
    void emptyUrlOpensBlank();
    void noBrowserBeforePositiveSize();
    void rendererEndBringsThePageBack_data();
    void rendererEndBringsThePageBack();
    void rendererEndsBeyondTheLimitShowTheErrorPage();
    void rendererEndLogNamesTheAddress_data();
    void errorPageLeadsBackToTheStartPage();
    void rendererEndLogNamesTheAddress();

private:
    PageFixture &f;
};

void BrowserViews::initTestCase()
{
    qRegisterMetaType<QWebEnginePage::RenderProcessTerminationStatus>();
    QVERIFY(f.window());
    f.installTestHandler();
}

void BrowserViews::cleanup()
{
    f.client().setCurrentListener(f.window()->view());
}

void BrowserViews::zoomSetOnceOnFirstNavigation()
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const double expected = expectedZoom(screen);
    QVERIFY2(expected > 0, qPrintable(QStringLiteral("no expectation for a %1x%2 display").arg(screen.width()).arg(screen.height())));
    QCOMPARE(dpiScaleFactor(), 1.0f);
    QCefWebView view(nullptr, 1, f.client());
    view.resize(100, 100);
    view.load(f.content().url("/zoom1.html"));
    QTRY_COMPARE_WITH_TIMEOUT(view.ownBrowser()->url(), f.content().url("/zoom1.html"), kWaitMs);
    QVERIFY2(qFuzzyCompare(view.ownBrowser()->zoomFactor(), expected),
             qPrintable(QString::number(view.ownBrowser()->zoomFactor())));
    // Once set, the level is no longer 0: later navigations leave it.
    QSignalSpy finished(view.ownBrowser(), &QWebEnginePage::loadFinished);
    view.load(f.content().url("/zoom2.html"));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(qFuzzyCompare(view.ownBrowser()->zoomFactor(), expected));
}

void BrowserViews::emptyUrlOpensBlank()
{
    QCefWebView view(nullptr, 1, f.client());
    view.resize(100, 100);
    view.load(QUrl());
    QCOMPARE(view.browserState(), int(QCefWebView::StateCreated));
    QTRY_COMPARE_WITH_TIMEOUT(view.ownBrowser()->url(), QUrl("about:blank"), kWaitMs);
}

void BrowserViews::noBrowserBeforePositiveSize()
{
    QCefWebView view(nullptr, 1, f.client());
    view.resize(0, 0);
    view.load(f.content().url("/late.html"));
    QCOMPARE(view.browserState(), int(QCefWebView::StateNone));
    QVERIFY(!view.ownBrowser());
    view.resize(120, 80);
    view.show(); // a hidden widget gets its resize when it is shown
    QCOMPARE(view.browserState(), int(QCefWebView::StateCreated));
    QTRY_COMPARE_WITH_TIMEOUT(view.ownBrowser()->url(), f.content().url("/late.html"), kWaitMs);
}

void BrowserViews::rendererEndBringsThePageBack_data()
{
    QTest::addColumn<bool>("mainView"); // the main window's view, else a view of its own
    QTest::addColumn<bool>("foreign");  // the view shows another site's page when its renderer ends
    QTest::addColumn<bool>("startPage"); // the view comes back with its start page, else with the page again

    QTest::newRow("own page: loaded again") << false << false << false;
    QTest::newRow("another site's page: the start page") << false << true << true;
    QTest::newRow("main window, another site's page: the start page") << true << true << true;
}

void BrowserViews::rendererEndBringsThePageBack()
{
    QFETCH(bool, mainView);
    QFETCH(bool, foreign);
    QFETCH(bool, startPage);

    QCefWebView own(nullptr, 1, f.client());
    QCefWebView *view = mainView ? f.window()->view() : &own;
    const QUrl start = f.content().url("/main.html");
    const QUrl other = f.content().url("/other.html");
    if (mainView) {
        QVERIFY(f.reset()); // the main view starts at main.html
    } else {
        own.resize(100, 100);
        own.load(start);
        QVERIFY(f.waitForRecorded(own, start));
    }
    BrowserPage *page = view->ownBrowser();
    QCOMPARE(view->url(), start);
    // The page goes elsewhere by itself: the view's start page stays.
    const QUrl shown = foreign ? f.foreign().url("/away.html") : other;
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    page->load(shown);
    QVERIFY(finished.wait(kWaitMs));
    markDocument(page);

    QVERIFY(!killRenderer(page).isEmpty());
    QVERIFY2(showsAgain(page, startPage ? start : shown), qPrintable(page->url().toString()));
    QCOMPARE(view->url(), start);
}

void BrowserViews::rendererEndsBeyondTheLimitShowTheErrorPage()
{
    // A renderer that keeps ending: the page is loaded again up to the
    // limit within the window, then the error page says what happened; once
    // the window has passed, the page is loaded again. The clock stands
    // still unless the test moves it.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    QWebEnginePage page;
    const QUrl start = f.content().url("/main.html");
    const RendererRecovery::Limits limits;
    auto *recovery = new RendererRecovery(
        &page, [start] { return start; }, [](const QUrl &) { return false; }, limits, [&now] { return now; });
    QSignalSpy recovering(recovery, &RendererRecovery::recovering);
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(start);
    QVERIFY(finished.wait(kWaitMs));

    for (int i = 0; i < limits.maxReloads; ++i) {
        markDocument(&page);
        QVERIFY(!killRenderer(&page).isEmpty());
        QVERIFY(showsAgain(&page, start));
        now += std::chrono::seconds(1);
    }
    QCOMPARE(recovering.size(), limits.maxReloads);

    markDocument(&page);
    QVERIFY(!killRenderer(&page).isEmpty());
    QCOMPARE(page.url().scheme(), QString("data"));
    // Killed by SIGKILL: the engine names the signal as the exit code.
    QCOMPARE(runPageScript(&page, "document.querySelector('h2').innerText", kWaitMs).toString().trimmed(),
             "Failed to load URL " + start.toString() + " with error renderer killed (9).");
    QCOMPARE(runPageScript(&page, "document.links.length + ' ' + document.links[0].href", kWaitMs).toString(),
             "1 " + start.toString());
    QCOMPARE(recovering.last().at(1).toBool(), false);

    // The window of the first reload has passed: one more reload is due.
    now += limits.window - std::chrono::seconds(limits.maxReloads - 1);
    QVERIFY(!killRenderer(&page).isEmpty());
    QVERIFY(showsAgain(&page, start));
    QCOMPARE(recovering.last().at(1).toBool(), true);
}

void BrowserViews::rendererEndLogNamesTheAddress_data()
{
    QTest::addColumn<int>("maxReloads");
    QTest::addColumn<QString>("then"); // the end of the log line; "{url}" stands for the address

    QTest::newRow("reloading") << 3 << "loading {url}";
    QTest::newRow("beyond the limit") << 0 << "0 reloads within 60 s: showing the error page";
}

void BrowserViews::rendererEndLogNamesTheAddress()
{
    // Escapes in the address ("%2F", "%3A") are text in the log line, not
    // places for the words that follow.
    QFETCH(int, maxReloads);
    QFETCH(QString, then);
    QWebEnginePage page;
    const QUrl shown = f.content().url("/a%2Fb%3Ac%251.html");
    RendererRecovery::Limits limits;
    limits.maxReloads = maxReloads;
    new RendererRecovery(&page, [shown] { return shown; }, [](const QUrl &) { return true; }, limits);
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(shown);
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY2(shown.toString().contains("%2F") && shown.toString().contains("%3A"), qPrintable(shown.toString()));

    const Warnings warnings;
    QVERIFY(!killRenderer(&page).isEmpty());
    const QString expected = QStringLiteral("renderer of %1 killed (exit code 9); ").arg(shown.toString())
                             + QString(then).replace(QLatin1String("{url}"), shown.toString());
    QVERIFY2(warnings.lines().contains(expected), qPrintable(warnings.lines().join('\n')));
}

void BrowserViews::errorPageLeadsBackToTheStartPage()
{
    // The view's windows have no title bar or history: the error page of a
    // failed load offers the way back to the view's start page, below its
    // heading.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QUrl failed(QStringLiteral("http://127.0.0.1:%1/gone.html").arg(closed.serverPort()));
    closed.close();
    const QUrl start = f.content().url("/start.html");
    QCefWebView view(nullptr, 1, f.client());
    view.resize(200, 200);
    view.load(start);
    QVERIFY(f.waitForRecorded(view, start));
    BrowserPage *page = view.ownBrowser();

    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    page->load(failed);
    QVERIFY(QTest::qWaitFor([&] { return page->url().scheme() == QLatin1String("data") && finished.size() >= 2; },
                            kWaitMs));
    QCOMPARE(runPageScript(page, "document.querySelector('h2').innerText", kWaitMs).toString().trimmed(),
             "Failed to load URL " + failed.toString() + " with error net::ERR_CONNECTION_REFUSED (-102).");
    QCOMPARE(runPageScript(page, "document.links.length + ' ' + document.links[0].textContent", kWaitMs).toString(),
             "1 " + ErrorPage::backText());
    QCOMPARE(runPageScript(page, "document.links[0].href", kWaitMs).toString(), start.toString());

    runPageScript(page, "document.links[0].click(); 'clicked'", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(page->url(), start, kWaitMs);
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    BrowserViews test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_views.moc"

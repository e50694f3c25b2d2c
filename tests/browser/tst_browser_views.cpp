// The browser widget with real pages: when its browser is created and with
// which address, and the zoom compensation of the first navigation. The
// program runs on more than one display (see CMakeLists.txt): the zoom the
// first navigation sets depends on the desktop's height.
#include "tests/support/PageFixture.h"

#include <QScreen>
#include <QtTest>

#include <cmath>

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

private:
    PageFixture &f;
};

void BrowserViews::initTestCase()
{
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

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    BrowserViews test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_views.moc"

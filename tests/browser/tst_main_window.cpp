// The main window with its real page: device notices as "DevicesChanged",
// its size and settings, hiding instead of closing, and the tray.
#include "tests/support/PageFixture.h"

#include "client/shell/SystemTray.h"
#include "client/browser/BrowserView.h"
#include "client/shell/startup.h"
#include "platform/DeviceNoticeSource.h"

#include <QAction>
#include <QJsonArray>
#include <QMenu>
#include <QtTest>

// Each test slot runs after init() has reset the shared fixture, so the main window and its page
// start from the same state every time.
class MainWindow : public QObject
{
    Q_OBJECT
public:
    explicit MainWindow(PageFixture &fixture) : f(fixture) {}

private slots:
    void initTestCase();
    void init();

    void devicesChangedPerNotice();
    void windowSizeFollowsScale();
    void closeHides();
    void trayOpenShows();

private:
    PageFixture &f;
};

void MainWindow::initTestCase()
{
    QVERIFY(f.window());
    f.installTestHandler();
}

void MainWindow::init()
{
    QVERIFY(f.reset());
}

void MainWindow::devicesChangedPerNotice()
{
    auto *notices = new InjectedDeviceNoticeSource;
    f.window()->setDeviceNoticeSource(notices);
    f.window()->startDeviceNotices();
    const PageLog page = f.mainLog();
    page.js("listen('DevicesChanged')");
    notices->inject("add", "usb_interface");
    notices->inject("add", "usb_device"); // not an interface arrival
    notices->inject("remove", "usb_interface");
    notices->inject("remove", "usb_device");
    notices->inject("change", "usb_device");
    // Three of the five injected notices are expected to give one event each, so the page log ends
    // with three events plus the round trip's entry, four in all.
    QVERIFY(page.waitForEntries(3));
    // The round trip after the wait lets any late event land before the log is counted.
    QVERIFY(f.roundTrip(f.mainPage()));
    const QJsonArray entries = page.entries();
    QCOMPARE(entries.size(), 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(entries.at(i).toArray(), (QJsonArray{"DevicesChanged", QJsonArray{0}}));
}

void MainWindow::windowSizeFollowsScale()
{
    // The expected size is 1200 by 800 scaled, truncated to int: at a scale of 1.5 that is 1800 by
    // 1200.
    const float scale = dpiScaleFactor();
    {
        Window fresh(f.client());
        QCOMPARE(fresh.size(), QSize(int(1200 * scale), int(800 * scale)));
        QCOMPARE(fresh.view()->size(), fresh.size());
        QCOMPARE(fresh.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(int(fresh.windowFlags()), 0xC801);
        QVERIFY(fresh.hasMouseTracking());
        QCOMPARE(fresh.editionName(), QStringLiteral("Tavro"));
        QCOMPARE(fresh.view()->url(), Window::startUrl("Tavro"));
        QVERIFY(fresh.view()->browserView()->contextMenuPolicy() == Qt::NoContextMenu);
    }
    // A second window neither took nor ended the main window's queries.
    f.client().setCurrentListener(f.window()->view());
    QCOMPARE(f.client().queryReceiver(), static_cast<QueryReceiver *>(f.window()));
    QVERIFY(f.roundTrip(f.mainPage()));
}

// With a tray to show it again from (without one, closing ends the
// program: tst_close_without_tray).
void MainWindow::closeHides()
{
    {
        // The tray callback answers true, so a tray is available and closing takes the hide path.
        Window window(f.client(), DeviceSettings(), EditionSettings(), TraySettings{[] { return true; }});
        window.show();
        QVERIFY(window.isVisible());
        // close() returns false because the close is refused and the window is only hidden.
        QVERIFY(!window.close());
        QVERIFY(window.isHidden());
        QVERIFY(!isQuitRequested());
    }
    // The local window is gone by now, so the listener is pointed back at the main view before its
    // page is used again.
    f.client().setCurrentListener(f.window()->view());
    QVERIFY(f.roundTrip(f.mainPage()));
}

void MainWindow::trayOpenShows()
{
    SystemTray *tray = f.window()->tray();
    QVERIFY(tray);
    // Three menu actions are expected; only Open and Exit are checked by their text.
    QCOMPARE(tray->contextMenu()->actions().size(), 3);
    QCOMPARE(tray->openAction()->text(), QStringLiteral("Open"));
    QCOMPARE(tray->exitAction()->text(), QStringLiteral("Exit"));
    QVERIFY(!tray->icon().isNull());
    // Hiding first means the later visibility check can only pass if the action showed the window.
    f.window()->hide();
    tray->openAction()->trigger();
    QVERIFY(f.window()->isVisible());
    f.window()->hide();
    emit tray->activated(QSystemTrayIcon::Context); // a right click shows the window too
    QVERIFY(f.window()->isVisible());
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    // If the fixture could not start, no test runs and the program exits with 1.
    if (!fixture.started())
        return 1;
    MainWindow test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"

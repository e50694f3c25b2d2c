// Closing the main window: with a tray it only hides the window, which the
// tray shows again; on a desktop without a tray (a bare X server, a desktop
// without a tray extension) nothing could show it again or end the program
// then, so closing it ends the program as the tray's "Exit" does, with a
// log line that says why.
#include "tests/support/TestProgram.h"
#include "tests/support/WatchedEventLoop.h"

#include "client/shell/TraySettings.h"
#include "client/shell/Window.h"
#include "client/shell/startup.h"

#include <QtTest>

namespace {

constexpr int kWaitMs = 20000;
constexpr int kStillRunningCode = 7;

int runEventLoop()
{
    return WatchedEventLoop::run(kWaitMs);
}

// Closes `window` from the running loop; with `endLater`, then ends the
// loop with kStillRunningCode in a later round. (Not when the close is to
// end the loop: a later exit would replace the code of its quit.)
int closeInLoop(Window &window, bool endLater)
{
    QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
    if (endLater) {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                QMetaObject::invokeMethod(
                    qApp, [] { QCoreApplication::exit(kStillRunningCode); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
    return runEventLoop();
}

TraySettings trayAvailable(bool available)
{
    return TraySettings{[available] { return available; }};
}

const char kNoTrayLine[] =
    "the desktop has no system tray to show the window again from: closing it ends the program";

} // namespace

class TestCloseWithoutTray : public QObject
{
    Q_OBJECT
public:
    explicit TestCloseWithoutTray(TestProgram &program) : m_program(program) {}

private slots:
    // Run first: the other one ends the program.
    void closeWithTrayHides()
    {
        Window window(m_program.handler(), DeviceSettings(), EditionSettings(), trayAvailable(true));
        window.show();
        QCOMPARE(closeInLoop(window, true), kStillRunningCode);
        QVERIFY(window.isHidden());
        QVERIFY(!isQuitRequested());
    }

    void closeWithoutTrayQuits()
    {
        Window window(m_program.handler(), DeviceSettings(), EditionSettings(), trayAvailable(false));
        window.show();
        QSignalSpy ended(qApp, &QCoreApplication::aboutToQuit);
        QTest::ignoreMessage(QtWarningMsg, kNoTrayLine);
        QCOMPARE(closeInLoop(window, false), 0); // quit, as through the tray's "Exit"
        QCOMPARE(ended.count(), 1);
        QVERIFY(isQuitRequested());
        QVERIFY(window.isHidden());
    }

private:
    TestProgram &m_program;
};

int main(int argc, char **argv)
{
    TestProgram program(argc, argv);
    if (!program.startMainWindow(kWaitMs))
        return 1;
    TestCloseWithoutTray test(program);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_close_without_tray.moc"

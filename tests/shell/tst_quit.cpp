// Ending the program: the tray's "Exit" ends the event loop even with the
// window hidden, and only once: a later request to quit, from the tray or
// through quitOnce, ends nothing more.
#include "tests/support/TestProgram.h"
#include "tests/support/WatchedEventLoop.h"

#include "client/shell/Application.h"
#include "client/shell/SystemTray.h"
#include "client/shell/Window.h"
#include "client/shell/startup.h"

#include <QtTest>
#include <QAction>

namespace {

constexpr int kWaitMs = 20000;

int runEventLoop()
{
    return WatchedEventLoop::run(kWaitMs);
}

// Posts `work` so that it runs in the loop's second round: after everything
// posted before the loop started has been handled.
template <typename Work>
void postToSecondRound(Work work)
{
    QMetaObject::invokeMethod(
        qApp, [work] { QMetaObject::invokeMethod(qApp, work, Qt::QueuedConnection); }, Qt::QueuedConnection);
}

} // namespace

class TestQuit : public QObject
{
    Q_OBJECT
private slots:
    void trayExitEndsTheLoop()
    {
        Window *window = mainWindow();
        QVERIFY(window && window->tray());
        window->hide();
        QSignalSpy ended(qApp, &QCoreApplication::aboutToQuit);
        QMetaObject::invokeMethod(window->tray()->exitAction(), &QAction::trigger, Qt::QueuedConnection);
        QCOMPARE(runEventLoop(), 0);
        QCOMPARE(ended.count(), 1);
        QVERIFY(isQuitRequested());
        QCOMPARE(mainWindow(), window); // the window goes with the Application, not with the loop
    }

    void laterQuitsEndNothing()
    {
        QVERIFY(isQuitRequested());
        mainWindow()->tray()->exitAction()->trigger();
        quitOnce();
        postToSecondRound([] { QCoreApplication::exit(7); });
        QCOMPARE(runEventLoop(), 7);
    }
};

int main(int argc, char **argv)
{
    TestProgram program(argc, argv);
    if (!program.startMainWindow(kWaitMs))
        return 1;
    TestQuit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit.moc"

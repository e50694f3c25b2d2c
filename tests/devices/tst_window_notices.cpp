// The program's start page follows the simulated devices as it follows real
// ones: the main window listens to the notices it sets up itself (the
// system's and Porthaven's), and a change of the simulated library's device
// file alone (no notice injected) makes the page list the devices again.
#include "client/shell/Application.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/QCefWebView.h"
#include "client/devices/DeviceFunctions.h"
#include "tests/devices/DeviceTestSupport.h"
#include "tests/support/PageScript.h"
#include "tests/support/ProgramFolders.h"
#include "tests/support/TestProgram.h"

#include <QtTest>

namespace {

constexpr int kWaitMs = 30000; // guards against a hang only

QJsonObject mouse()
{
    return {{"path", hidPath(QStringLiteral("vid_258a&pid_0012&mi_01&col02"))}, {"model", "QOX-WUV-V1.1.0.02"},
            {"serial", "SN0001"}};
}

QJsonObject generic(const QString &pid)
{
    return {{"path", hidPath(QStringLiteral("vid_1a2c&pid_%1&col03").arg(pid))}};
}

} // namespace

class WindowNoticesTest : public QObject
{
    Q_OBJECT
public:
    explicit WindowNoticesTest(const ProgramFolders &folders) : m_folders(folders) {}

private slots:
    void initTestCase();
    void startPageFollowsTheDeviceFile();

private:
    int cards();

    const ProgramFolders &m_folders;
};

int WindowNoticesTest::cards()
{
    return runPageScript(mainWindow()->view()->ownBrowser(), QStringLiteral("document.querySelectorAll('.device').length"),
                         kWaitMs)
        .toInt();
}

void WindowNoticesTest::initTestCase()
{
    QVERIFY(mainWindow());
}

void WindowNoticesTest::startPageFollowsTheDeviceFile()
{
    // The start page the window opened lists what the file held at start.
    QTRY_COMPARE_WITH_TIMEOUT(cards(), 1, kWaitMs);

    QVERIFY(m_folders.writeDevices({mouse(), generic("0e24"), generic("0e25")}));
    QTRY_COMPARE_WITH_TIMEOUT(cards(), 3, kWaitMs);
    QVERIFY(mainWindow()->deviceMap().snapshot()->contains(QStringLiteral("1A2C0E25")));

    QVERIFY(m_folders.writeDevices({generic("0e25")}));
    QTRY_COMPARE_WITH_TIMEOUT(cards(), 1, kWaitMs);
    QCOMPARE(mainWindow()->deviceMap().snapshot()->keys(), QStringList{QStringLiteral("1A2C0E25")});
}

int main(int argc, char **argv)
{
    // Set up before the program starts, so its notices watch the device file.
    ProgramFolders folders;
    folders.useInEnvironment();
    if (!folders.writeDevices({mouse()}))
        return 1;
    TestProgram program(argc, argv);

    // The program's own pages, from the pack next to the executable.
    if (!program.serve(QString()) || !program.startMainWindow(kWaitMs))
        return 1;
    WindowNoticesTest test(folders);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_notices.moc"

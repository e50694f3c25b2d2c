// The main window's own scan: the real Window refreshes its device map
// from the simulated Porthaven and hands its native handle to the keyboard
// and receiver libraries (recording stand-ins) when it brings them up.
#include "client/Application.h"
#include "client/Window.h"
#include "client/browser/ClientHandler.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "tests/devices/DeviceTestSupport.h"

#include <QTemporaryDir>
#include "tests/support/TestProgram.h"

#include <QtTest>

namespace {
constexpr int kWaitMs = 20000;

QJsonObject device(const QString &core)
{
    return {{QStringLiteral("path"), hidPath(core)}};
}
} // namespace

class WindowScanTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refreshReplacesTheMapAndHandsOverTheWindow();
    void laterScanDropsGoneDevices();

private:
    SimPorthaven m_sim;
    RecordingSleeper m_sleeper;
    KeyvarnProbeState *m_kb = nullptr;
    RavelinkProbeState *m_ms = nullptr;
};

void WindowScanTest::initTestCase()
{
    QVERIFY(mainWindow());
    kb_handler::setLibraryName(QStringLiteral("KeyvarnProbe"));
    mainWindow()->deviceFunctions().receiver()->setLibraryName(QStringLiteral("RavelinkProbe"));
    mainWindow()->deviceFunctions().setSleeper(&m_sleeper);
    m_kb = keyvarnProbe();
    m_ms = probeState<RavelinkProbeState, RavelinkProbeState_t>("RavelinkProbe");
    QVERIFY(m_kb && m_ms);
}

void WindowScanTest::refreshReplacesTheMapAndHandsOverTheWindow()
{
    Window *window = mainWindow();
    m_sim.setDevices(QJsonArray{device(QStringLiteral("vid_05ac&pid_024f&mi_01")),
                                device(QStringLiteral("vid_258a&pid_002e&mi_01")),
                                device(QStringLiteral("vid_0c45&pid_8075&mi_00"))});
    window->setScreenDeviceFlag(true);
    const DeviceRecords records = window->refreshDevices();

    const QStringList keys{QStringLiteral("05AC024F"), QStringLiteral("0c458075"), QStringLiteral("258A002E")};
    QCOMPARE(records.keys(), keys);
    QCOMPARE(window->deviceMap().snapshot()->keys(), keys);
    QVERIFY(!window->screenDeviceFlag()); // cleared by every refresh
    QCOMPARE(m_sleeper.pauses, std::vector<int>{DeviceFunctions::kScanPause});

    const auto handle = devlib::WindowHandle(window->winId());
    QVERIFY(handle != 0);
    QCOMPARE(m_kb->initCalls, 1);
    QCOMPARE(m_kb->window, handle);
    QCOMPARE(m_ms->initCalls, 1);
    QCOMPARE(m_ms->window, handle);

    // Another I/O layer without a map of its own (as the configuration
    // handler's) finds what the window's scan listed.
    DeviceFunctions other(QStringLiteral("Porthaven"), nullptr);
    QVERIFY(other.writeProperty(QStringLiteral("0c458075"), QStringLiteral("5"), QStringLiteral("0x01"),
                                QStringLiteral("1")));
}

void WindowScanTest::laterScanDropsGoneDevices()
{
    Window *window = mainWindow();
    m_sim.setDevices(QJsonArray{device(QStringLiteral("vid_1a2c&pid_0e24&mi_01&col03"))});
    QCOMPARE(window->refreshDevices().keys(), QStringList{QStringLiteral("1A2C0E24")});
    DeviceFunctions other(QStringLiteral("Porthaven"), nullptr);
    QVERIFY(!other.writeProperty(QStringLiteral("0c458075"), QStringLiteral("5"), QStringLiteral("0x01"),
                                 QStringLiteral("1")));
}

int main(int argc, char **argv)
{
    TestProgram program(argc, argv);
    if (!program.startMainWindow(kWaitMs))
        return 1;
    WindowScanTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_scan.moc"

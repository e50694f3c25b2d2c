// The main window's own scan: the real Window refreshes its device map
// from the simulated Porthaven and hands its native handle to the keyboard
// and receiver libraries (recording stand-ins) when it brings them up; the
// configuration handler it creates finds what that scan listed.
#include "client/shell/Window.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/DeviceScanner.h"
#include "tests/devices/DeviceTestSupport.h"
#include "tests/support/TestProgram.h"

#include <QtTest>

#include <memory>

namespace {
QJsonObject device(const QString &core)
{
    return {{QStringLiteral("path"), hidPath(core)}};
}
} // namespace

class WindowScanTest : public QObject
{
    Q_OBJECT
public:
    explicit WindowScanTest(ClientHandler &client) : m_client(client) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refreshReplacesTheMapAndHandsOverTheWindow();
    void laterScanDropsGoneDevices();

private:
    ClientHandler &m_client;
    SimPorthaven m_sim;
    RecordingSleeper m_sleeper;
    ScanState m_scanState;
    KeyvarnProbeState *m_kb = nullptr;
    RavelinkProbeState *m_ms = nullptr;
    std::unique_ptr<Window> m_window;
};

void WindowScanTest::initTestCase()
{
    m_kb = keyvarnProbe();
    m_ms = probeState<RavelinkProbeState, RavelinkProbeState_t>("RavelinkProbe");
    QVERIFY(m_kb && m_ms);
    DeviceSettings devices = probeLibraries(&m_sleeper);
    devices.scanState = &m_scanState;
    m_window = std::make_unique<Window>(m_client, devices);
}

void WindowScanTest::cleanupTestCase()
{
    m_window.reset();
}

void WindowScanTest::refreshReplacesTheMapAndHandsOverTheWindow()
{
    Window &window = *m_window;
    m_sim.setDevices(QJsonArray{device(QStringLiteral("vid_05ac&pid_024f&mi_01")),
                                device(QStringLiteral("vid_258a&pid_002e&mi_01")),
                                device(QStringLiteral("vid_0c45&pid_8075&mi_00"))});
    window.setScreenDeviceFlag(true);
    const DeviceRecords records = window.refreshDevices();

    const QStringList keys{QStringLiteral("05AC024F"), QStringLiteral("0c458075"), QStringLiteral("258A002E")};
    QCOMPARE(records.keys(), keys);
    QCOMPARE(window.deviceMap().snapshot()->keys(), keys);
    QVERIFY(!window.screenDeviceFlag()); // cleared by every refresh
    QCOMPARE(m_sleeper.pauses, std::vector<int>{DeviceFunctions::kScanPause});

    const auto handle = devlib::WindowHandle(window.winId());
    QVERIFY(handle != 0);
    QCOMPARE(m_kb->initCalls, 1);
    QCOMPARE(m_kb->window, handle);
    QCOMPARE(m_ms->initCalls, 1);
    QCOMPARE(m_ms->window, handle);

    // The configuration handler's own I/O layer reads the window's map and
    // finds what the window's scan listed.
    QVERIFY(window.dataHandler().deviceFunctions().writeProperty(QStringLiteral("0c458075"), QStringLiteral("5"),
                                                                 QStringLiteral("0x01"), QStringLiteral("1")));
}

void WindowScanTest::laterScanDropsGoneDevices()
{
    Window &window = *m_window;
    m_sim.setDevices(QJsonArray{device(QStringLiteral("vid_1a2c&pid_0e24&mi_01&col03"))});
    QCOMPARE(window.refreshDevices().keys(), QStringList{QStringLiteral("1A2C0E24")});
    QVERIFY(!window.dataHandler().deviceFunctions().writeProperty(QStringLiteral("0c458075"), QStringLiteral("5"),
                                                                  QStringLiteral("0x01"), QStringLiteral("1")));
}

int main(int argc, char **argv)
{
    TestProgram program(argc, argv);
    WindowScanTest test(program.handler());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_scan.moc"

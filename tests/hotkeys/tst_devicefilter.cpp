// The hot-key monitor's capture loop over a scripted stroke layer.
#include "ScriptedStrokeLayer.h"

#include "client/hotkeys/DEVICE_FILTER.h"
#include "client/hotkeys/MonitorTask.h"

#include <QThread>
#include <QtTest>

namespace {

// Hardware ids in the form the layer's hardwareId returns; only kOwnMouse carries the
// VID_258A&PID_0014 product that isOwnDevice accepts, so the other two are handled as foreign
// devices.
const QString kForeignMouse = QStringLiteral("HID\\VID_046D&PID_C077\\Some Mouse");
const QString kForeignKeyboard = QStringLiteral("HID\\VID_04D9&PID_1702\\Some Keyboard");
const QString kOwnMouse = QStringLiteral("HID\\VID_258A&PID_0014\\Own Mouse");
// Chosen inside the ranges ScriptedStrokeLayer gives its kinds: 1 falls in 1..10, so it is a
// keyboard, and 11 falls in 11..20, so it is a mouse.
constexpr int kKeyboard = 1;
constexpr int kMouse = 11;

using Step = QPair<int, QPair<int, int>>; // device, (code, state)
// Each step becomes one scripted stroke; mouse steps always use code 0, so a mouse row varies only
// the state bits.
Step key(int code, int state) { return {kKeyboard, {code, state}}; }
Step mouse(int state) { return {kMouse, {0, state}}; }

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestDeviceFilter : public QObject
{
    Q_OBJECT

    // Runs the loop on the test thread until the script ends.
    static void run(ScriptedStrokeLayer &layer, RecordingMonitorOutput &output, bool remap)
    {
        // Never started: it only fills the filter's thread argument, while start() below runs the
        // loop on the test thread and returns once wait() reports no device.
        QThread unused;
        DEVICE_FILTER filter(&unused, layer, output);
        filter.setRemap(remap);
        filter.start();
    }

private slots:
    void loop_data()
    {
        QTest::addColumn<QString>("keyboardId");
        QTest::addColumn<QString>("mouseId");
        QTest::addColumn<bool>("remap");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("hotKeys");
        QTest::addColumn<QStringList>("sent");

        // In the remap rows a press report has 0 as its second field and a release has 1, and
        // neither stroke is sent on, so the log expects no "send" lines.
        QTest::newRow("remapped left click: reported, never reaches the system")
            << kForeignKeyboard << kForeignMouse << true << QList<Step>{mouse(0x001), mouse(0x002)}
            << QStringList{"1,0,1,116", "1,1,1,116"} << QStringList{} << QStringList{};
        // The release is reported with the button of the press before it (fields 10 and 119), not
        // the right button its own state bit names.
        QTest::newRow("button 4 press, then right release reports button 4")
            << kForeignKeyboard << kForeignMouse << true << QList<Step>{mouse(0x040), mouse(0x008)}
            << QStringList{"1,0,10,119", "1,1,10,119"} << QStringList{} << QStringList{};
        QTest::newRow("button 5 and right button")
            << kForeignKeyboard << kForeignMouse << true
            << QList<Step>{mouse(0x100), mouse(0x200), mouse(0x004), mouse(0x008)}
            << QStringList{"1,0,8,120", "1,1,8,120", "1,0,2,117", "1,1,2,117"} << QStringList{} << QStringList{};
        // Only the press is taken over; the release is both raised as F11 and sent on, so the log
        // shows "send 11 0 20".
        QTest::newRow("middle click with remap: press remapped, release raises F11 and goes on")
            << kForeignKeyboard << kForeignMouse << true << QList<Step>{mouse(0x010), mouse(0x020)}
            << QStringList{"1,0,4,118"} << QStringList{"F11"} << QStringList{"send 11 0 20"};
        QTest::newRow("middle click without remap: both go on, F11 on release")
            << kForeignKeyboard << kForeignMouse << false << QList<Step>{mouse(0x010), mouse(0x020)}
            << QStringList{} << QStringList{"F11"} << QStringList{"send 11 0 10", "send 11 0 20"};
        QTest::newRow("remap off: clicks go on, nothing reported")
            << kForeignKeyboard << kForeignMouse << false << QList<Step>{mouse(0x001), mouse(0x002)}
            << QStringList{} << QStringList{} << QStringList{"send 11 0 1", "send 11 0 2"};
        QTest::newRow("other mouse state with remap: swallowed, nothing reported")
            << kForeignKeyboard << kForeignMouse << true << QList<Step>{mouse(0x400)}
            << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("Caps Lock up raises F12 and still reaches the system")
            << kForeignKeyboard << kForeignMouse << false << QList<Step>{key(0x3A, 0), key(0x3A, 1)}
            << QStringList{} << QStringList{"F12"} << QStringList{"send 1 3a 0", "send 1 3a 1"};
        QTest::newRow("function keys up: F1 F2 F3 F4 F11 F12")
            << kForeignKeyboard << kForeignMouse << false
            << QList<Step>{key(0x3B, 1), key(0x3C, 1), key(0x3D, 1), key(0x3E, 1), key(0x57, 1), key(0x58, 1)}
            << QStringList{} << QStringList{"F1", "F2", "F3", "F4", "F11", "F12"}
            << QStringList{"send 1 3b 1", "send 1 3c 1", "send 1 3d 1", "send 1 3e 1", "send 1 57 1", "send 1 58 1"};
        QTest::newRow("key presses raise nothing")
            << kForeignKeyboard << kForeignMouse << false << QList<Step>{key(0x3B, 0), key(0x58, 0), key(0x3A, 0)}
            << QStringList{} << QStringList{} << QStringList{"send 1 3b 0", "send 1 58 0", "send 1 3a 0"};
        // State 3 is not exactly the up state 1, so no hot key is raised even though the code is
        // F1's; the stroke still goes on.
        QTest::newRow("E0 key up is not exactly key-up: nothing")
            << kForeignKeyboard << kForeignMouse << false << QList<Step>{key(0x3B, 3)}
            << QStringList{} << QStringList{} << QStringList{"send 1 3b 3"};
        QTest::newRow("own mouse (VID_258A&PID_0014) untouched")
            << kForeignKeyboard << kOwnMouse << true << QList<Step>{mouse(0x001), mouse(0x020), mouse(0x002)}
            << QStringList{} << QStringList{} << QStringList{"send 11 0 1", "send 11 0 20", "send 11 0 2"};
        QTest::newRow("own keyboard (velmorandvd) untouched")
            << QString("HID\\VID_1234&PID_5678\\velmorandvd board") << kForeignMouse << false
            << QList<Step>{key(0x3A, 1)} << QStringList{} << QStringList{} << QStringList{"send 1 3a 1"};
        // Device 21 lies outside both layer ranges, so even with remap on its stroke is sent on
        // untouched.
        QTest::newRow("neither keyboard nor mouse: sent on")
            << kForeignKeyboard << kForeignMouse << true << QList<Step>{{21, {0, 0x001}}}
            << QStringList{} << QStringList{} << QStringList{"send 21 0 1"};
    }
    void loop()
    {
        QFETCH(QString, keyboardId);
        QFETCH(QString, mouseId);
        QFETCH(bool, remap);
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, reports);
        QFETCH(QStringList, hotKeys);
        QFETCH(QStringList, sent);

        ScriptedStrokeLayer layer;
        layer.ids = {{kKeyboard, keyboardId}, {kMouse, mouseId}};
        for (const Step &step : steps) {
            Stroke stroke;
            stroke.code = std::uint16_t(step.second.first);
            stroke.state = std::uint16_t(step.second.second);
            layer.script.emplace_back(step.first, stroke);
        }
        RecordingMonitorOutput output;
        run(layer, output, remap);

        QCOMPARE(output.reports, reports);
        QCOMPARE(output.hotKeys, hotKeys);
        // Every run opens with the context and the two filters (keyboard, then mouse, in hex) and
        // closes with "destroy"; only the sent strokes between them differ per row.
        QStringList expectedLog{"context", "filters ffff 3ff"};
        expectedLog << sent << "destroy";
        QCOMPARE(layer.log, expectedLog);
    }

    // Without the layer (no input devices) the loop ends at once.
    void missingLayerEndsAtOnce()
    {
        // The script holds a stroke, yet wait() returns 0 at once because the context failed, so
        // nothing is received and no report appears; "destroy" is still expected after the failed
        // "context".
        ScriptedStrokeLayer layer;
        layer.contextAvailable = false;
        layer.script.emplace_back(kMouse, Stroke{0, 0x001, {}});
        RecordingMonitorOutput output;
        run(layer, output, true);
        QCOMPARE(layer.log, (QStringList{"context", "destroy"}));
        QVERIFY(output.reports.isEmpty());
    }

    void isOwnDevice_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("own");
        // The match is case-sensitive and may sit anywhere in the id, as the lowercase row and the
        // "xvelmorandvdx" row show; an empty id is never own.
        QTest::newRow("own product") << "HID\\VID_258A&PID_0014&MI_01\\7&1" << true;
        QTest::newRow("own name anywhere") << "USB\\xvelmorandvdx" << true;
        QTest::newRow("case matters") << "HID\\vid_258a&pid_0014" << false;
        QTest::newRow("other product") << "HID\\VID_258A&PID_0015" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isOwnDevice()
    {
        QFETCH(QString, id);
        QFETCH(bool, own);
        QCOMPARE(DEVICE_FILTER::isOwnDevice(id), own);
    }

    void remapFlagToggles()
    {
        ScriptedStrokeLayer layer;
        RecordingMonitorOutput output;
        QThread thread;
        DEVICE_FILTER filter(&thread, layer, output);
        // Remap starts off, and toggleRemap returns the new state, so two toggles bring it back to
        // false.
        QVERIFY(!filter.remapEnabled());
        QVERIFY(filter.toggleRemap());
        QVERIFY(filter.remapEnabled());
        QVERIFY(!filter.toggleRemap());
    }

    // The monitor on its own thread: it handles strokes, keeps running
    // while nothing comes, and stop() ends it and releases the layer.
    void monitorTaskRunsAndStops()
    {
        ScriptedStrokeLayer *layer = nullptr;
        RecordingMonitorOutput output;
        // The factory hands ownership to the monitor, so the test keeps only a raw pointer to
        // reach the layer it cannot own; hold keeps wait() blocking after the single Caps Lock
        // stroke, so the thread keeps running.
        MonitorTask monitor([&layer] {
            auto made = std::make_unique<ScriptedStrokeLayer>();
            made->ids = {{kKeyboard, kForeignKeyboard}};
            made->script.emplace_back(kKeyboard, Stroke{0x3A, 1, {}});
            made->hold = true;
            layer = made.get();
            return made;
        }, output);
        monitor.start();
        QVERIFY(monitor.thread() && monitor.task());
        // Waiting until the layer holds guarantees the scripted stroke was received and handled
        // before remap is toggled and the thread is checked.
        layer->waitUntilHolding();
        QVERIFY(monitor.thread()->isRunning());
        monitor.toggleRemap();
        QVERIFY(monitor.remap());
        QStringList log;
        // The log is copied when the thread finishes, because stop() releases the layer and the
        // raw pointer must not be read after it returns.
        QObject::connect(monitor.thread(), &QThread::finished, [&] { log = layer->log; });
        monitor.stop();
        // One stroke, sent on and raising F12, then "destroy": interrupt() ended the holding wait
        // without another stroke.
        QCOMPARE(log, (QStringList{"context", "filters ffff 3ff", "send 1 3a 1", "destroy"}));
        QCOMPARE(output.hotKeys, QStringList{"F12"});
        // After stop() the monitor holds no thread, and remap is back off although it was toggled
        // on.
        QVERIFY(!monitor.thread());
        QVERIFY(!monitor.remap());
    }
};

QTEST_GUILESS_MAIN(TestDeviceFilter)
#include "tst_devicefilter.moc"

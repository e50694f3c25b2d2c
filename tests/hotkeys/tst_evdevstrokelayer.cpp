// The Linux stroke layer: its mappings (key codes, button states, hardware
// ids), devices that come and go (fake input devices: these machines have
// no event nodes and no uinput), the state read again after the kernel
// dropped events, and the warning lines when access is missing.
#include "platform/EvdevStrokeLayer.h"

#include "client/hotkeys/DEVICE_FILTER.h"
#include "client/hotkeys/MonitorOutput.h"
#include "client/hotkeys/MonitorTask.h"
#include "platform/UdevInputDiscovery.h"
#include "tests/hotkeys/FakeInputDevices.h"

#include <mutex>
#include <QThread>
#include <QtTest>

#include <linux/input.h>

namespace {

constexpr int kWaitMs = 30000; // guards against a hang only

// Records what the monitor raises; read from the test thread.
class LockedOutput : public MonitorOutput
{
public:
    void sendHotKey(const QString &name) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hotKeys << name;
    }
    void sendRemapReport(const std::uint8_t *) override {}
    QStringList hotKeys() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hotKeys;
    }

private:
    mutable std::mutex m_mutex; // a standard lock: the thread sanitizer sees it
    QStringList m_hotKeys;
};

// The warning lines written, from any thread, while it lives.
class WarningLines
{
public:
    WarningLines() : m_previous(qInstallMessageHandler(record)) { s_current = this; }
    ~WarningLines()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg && s_current) {
            std::lock_guard<std::mutex> lock(s_current->m_mutex);
            s_current->m_lines << text;
        }
    }
    static inline WarningLines *s_current = nullptr;
    QtMessageHandler m_previous;
    mutable std::mutex m_mutex; // a standard lock: the thread sanitizer sees it
    QStringList m_lines;
};

MonitorTask::LayerFactory layerOf(std::unique_ptr<FakeInputDiscovery> discovery)
{
    auto shared = std::make_shared<std::unique_ptr<FakeInputDiscovery>>(std::move(discovery));
    return [shared] { return std::unique_ptr<StrokeLayer>(new EvdevStrokeLayer(std::move(*shared))); };
}

// Takes strokes as the monitor does, each sent on unchanged, up to and with
// `last`; "<code> <state>" in hex.
QStringList pumpUntil(EvdevStrokeLayer &layer, const QString &last)
{
    QStringList strokes;
    while (strokes.isEmpty() || strokes.constLast() != last) {
        const int device = layer.wait();
        Stroke stroke;
        if (layer.receive(device, &stroke) < 1)
            break;
        strokes << QStringLiteral("%1 %2").arg(stroke.code, 0, 16).arg(stroke.state, 0, 16);
        layer.send(device, stroke);
    }
    return strokes;
}

} // namespace

class TestEvdevStrokeLayer : public QObject
{
    Q_OBJECT
private slots:
    void scanCodes_data()
    {
        QTest::addColumn<int>("linuxKey");
        QTest::addColumn<int>("scan");
        QTest::addColumn<bool>("e0");
        QTest::newRow("Esc") << KEY_ESC << 0x01 << false;
        QTest::newRow("A") << KEY_A << 0x1E << false;
        QTest::newRow("Caps Lock") << KEY_CAPSLOCK << 0x3A << false;
        QTest::newRow("F1") << KEY_F1 << 0x3B << false;
        QTest::newRow("F4") << KEY_F4 << 0x3E << false;
        QTest::newRow("F11") << KEY_F11 << 0x57 << false;
        QTest::newRow("F12") << KEY_F12 << 0x58 << false;
        QTest::newRow("keypad 0") << KEY_KP0 << 0x52 << false;
        QTest::newRow("Insert is E0 52") << KEY_INSERT << 0x52 << true;
        QTest::newRow("right Ctrl is E0 1D") << KEY_RIGHTCTRL << 0x1D << true;
        QTest::newRow("keypad Enter is E0 1C") << KEY_KPENTER << 0x1C << true;
        QTest::newRow("Up is E0 48") << KEY_UP << 0x48 << true;
        QTest::newRow("left Meta is E0 5B") << KEY_LEFTMETA << 0x5B << true;
        QTest::newRow("unused code 84") << 84 << 0 << false;
        QTest::newRow("no scan code (F13)") << KEY_F13 << 0 << false;
    }
    void scanCodes()
    {
        QFETCH(int, linuxKey);
        QFETCH(int, scan);
        QFETCH(bool, e0);
        bool gotE0 = !e0;
        QCOMPARE(int(EvdevStrokeLayer::scanCodeForKey(linuxKey, &gotE0)), scan);
        QCOMPARE(gotE0, e0);
    }

    void keyStates_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("e0");
        QTest::addColumn<int>("state");
        QTest::newRow("down") << 1 << false << 0;
        QTest::newRow("up") << 0 << false << 1;
        QTest::newRow("repeat is down") << 2 << false << 0;
        QTest::newRow("E0 down") << 1 << true << 2;
        QTest::newRow("E0 up") << 0 << true << 3;
    }
    void keyStates()
    {
        QFETCH(int, value);
        QFETCH(bool, e0);
        QFETCH(int, state);
        QCOMPARE(int(EvdevStrokeLayer::keyState(value, e0)), state);
    }

    void buttonStates_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("state");
        QTest::newRow("left down") << BTN_LEFT << 1 << 0x001;
        QTest::newRow("left up") << BTN_LEFT << 0 << 0x002;
        QTest::newRow("right down") << BTN_RIGHT << 1 << 0x004;
        QTest::newRow("right up") << BTN_RIGHT << 0 << 0x008;
        QTest::newRow("middle down") << BTN_MIDDLE << 1 << 0x010;
        QTest::newRow("middle up") << BTN_MIDDLE << 0 << 0x020;
        QTest::newRow("button 4 (side) down") << BTN_SIDE << 1 << 0x040;
        QTest::newRow("button 4 (side) up") << BTN_SIDE << 0 << 0x080;
        QTest::newRow("button 5 (extra) down") << BTN_EXTRA << 1 << 0x100;
        QTest::newRow("button 5 (extra) up") << BTN_EXTRA << 0 << 0x200;
        QTest::newRow("other button") << BTN_FORWARD << 1 << 0;
    }
    void buttonStates()
    {
        QFETCH(int, button);
        QFETCH(int, value);
        QFETCH(int, state);
        QCOMPARE(int(EvdevStrokeLayer::buttonState(button, value)), state);
    }

    void hardwareIds_data()
    {
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("own");
        QTest::newRow("own USB receiver") << BUS_USB << 0x258A << 0x0014 << "Gaming Mouse"
                                          << "HID\\VID_258A&PID_0014\\Gaming Mouse" << true;
        QTest::newRow("other USB mouse, lower-case hex made upper") << BUS_USB << 0x046d << 0xc077 << "M105"
                                                                    << "HID\\VID_046D&PID_C077\\M105" << false;
        QTest::newRow("Bluetooth, own product on any bus") << BUS_BLUETOOTH << 0x258A << 0x0014 << "BT"
                                                           << "BTHENUM\\VID_258A&PID_0014\\BT" << true;
        QTest::newRow("PS/2 keyboard") << BUS_I8042 << 0x0001 << 0x0001 << "AT Translated Set 2 keyboard"
                                       << "ACPI\\VID_0001&PID_0001\\AT Translated Set 2 keyboard" << false;
        QTest::newRow("virtual, own by name") << BUS_VIRTUAL << 0 << 0 << "velmorandvd relay"
                                              << "ROOT\\VID_0000&PID_0000\\velmorandvd relay" << true;
        QTest::newRow("unknown bus") << 0x99 << 0x1234 << 0xABCD << "" << "HID\\VID_1234&PID_ABCD\\" << false;
    }
    void hardwareIds()
    {
        QFETCH(int, bus);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(bool, own);
        const QString made = EvdevStrokeLayer::hardwareIdFor(bus, vendor, product, name);
        QCOMPARE(made, id);
        QCOMPARE(DEVICE_FILTER::isOwnDevice(made), own);
    }

    // Without the relay device nothing is captured: one warning line says
    // which access is missing, and the loop ends at once.
    void noRelayDevice_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no write access to uinput") << EACCES << "a udev rule must give this user access to uinput";
        QTest::newRow("no uinput at all") << ENOENT << "the uinput module is not loaded";
    }
    void noRelayDevice()
    {
        QFETCH(int, error);
        QFETCH(QString, hint);
        auto owned = std::make_unique<FakeInputDiscovery>(error);
        FakeInputDiscovery &discovery = *owned;
        discovery.plug(QStringLiteral("/dev/input/event0"), FakeInputSource::keyboard(QStringLiteral("Keyboard")));
        EvdevStrokeLayer layer(std::move(owned));
        WarningLines warnings;
        LockedOutput output;
        QThread unused;
        DEVICE_FILTER filter(&unused, layer, output);
        filter.setRemap(true);
        filter.start(); // returns: nothing to wait on

        QCOMPARE(warnings.lines(), QStringList{EvdevStrokeLayer::relayWarning(QStringLiteral("/dev/uinput"), error)});
        QVERIFY2(warnings.lines().constFirst().contains(hint), qPrintable(warnings.lines().constFirst()));
        QVERIFY(discovery.opened().isEmpty());
        QVERIFY(!discovery.started());
        QCOMPARE(layer.wait(), 0);
        QVERIFY(output.hotKeys().isEmpty());
    }

    // The system's own discovery lists only event nodes, and opens nothing
    // that is no event device; without uinput the system's layer says so.
    void systemDiscovery()
    {
        UdevInputDiscovery discovery;
        QVERIFY(discovery.start());
        for (const InputDeviceDiscovery::Change &change : discovery.takeChanges()) {
            QVERIFY(change.added);
            QVERIFY2(change.node.startsWith(QLatin1String("/dev/input/event")), qPrintable(change.node));
        }
        int error = 0;
        QVERIFY(!discovery.open(QStringLiteral("/nonexistent/event0"), &error));
        QCOMPARE(error, ENOENT);
        QVERIFY(!discovery.open(QStringLiteral("/dev/null"), &error));
        QVERIFY(error != 0);
        discovery.stop();

        if (QFile::exists(QStringLiteral("/dev/uinput")))
            return;
        QCOMPARE(discovery.relayAccess(), ENOENT);
        WarningLines warnings;
        EvdevStrokeLayer layer;
        QVERIFY(!layer.createContext());
        QCOMPARE(warnings.lines(), QStringList{EvdevStrokeLayer::relayWarning(QStringLiteral("/dev/uinput"), ENOENT)});
        QCOMPARE(layer.wait(), 0);
    }

    // Devices that cannot be read for lack of access: one warning line for
    // however many, and the loop waits on for a device it can read.
    void noReadAccessWarnsOnceAndWaitsOn()
    {
        auto owned = std::make_unique<FakeInputDiscovery>();
        FakeInputDiscovery &discovery = *owned;
        discovery.setOpenError(EACCES);
        discovery.plug(QStringLiteral("/dev/input/event0"), FakeInputSource::keyboard(QStringLiteral("Keyboard")));
        discovery.plug(QStringLiteral("/dev/input/event1"), FakeInputSource::mouse(QStringLiteral("Mouse")));
        WarningLines warnings;
        LockedOutput output;
        MonitorTask task(layerOf(std::move(owned)), output);
        task.start();
        QTRY_COMPARE_WITH_TIMEOUT(discovery.opened().size(), 2, kWaitMs);
        discovery.plug(QStringLiteral("/dev/input/event2"), FakeInputSource::keyboard(QStringLiteral("Other")));
        QTRY_COMPARE_WITH_TIMEOUT(discovery.opened().size(), 3, kWaitMs);
        QCOMPARE(warnings.lines(), QStringList{EvdevStrokeLayer::inputAccessWarning()});
        QVERIFY(warnings.lines().constFirst().contains(QLatin1String("\"input\" group")));

        // A device this user may read (its node's own access) is captured.
        discovery.setOpenError(0);
        auto keyboard = FakeInputSource::keyboard(QStringLiteral("Readable"));
        discovery.plug(QStringLiteral("/dev/input/event3"), keyboard);
        QTRY_VERIFY_WITH_TIMEOUT(keyboard->grabbed(), kWaitMs);
        keyboard->key(KEY_F1, 0);
        QTRY_COMPARE_WITH_TIMEOUT(output.hotKeys(), QStringList{"F1"}, kWaitMs);
        QCOMPARE(warnings.lines().size(), 1);
    }

    // A keyboard plugged in after the start is captured and its strokes
    // flow; an unplugged one is dropped while the loop lives on, also with
    // no device left; a re-plugged one is captured again. The relays the
    // layer makes are never captured themselves.
    void followsDevicesAsTheyComeAndGo()
    {
        auto owned = std::make_unique<FakeInputDiscovery>();
        FakeInputDiscovery &discovery = *owned;
        LockedOutput output;
        MonitorTask task(layerOf(std::move(owned)), output);
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(discovery.started(), kWaitMs);

        const QString keyboardNode = QStringLiteral("/dev/input/event3");
        auto keyboard = FakeInputSource::keyboard(QStringLiteral("Office Keyboard"));
        discovery.plug(keyboardNode, keyboard);
        QTRY_VERIFY_WITH_TIMEOUT(keyboard->grabbed() && keyboard->hasRelay(), kWaitMs);
        keyboard->key(KEY_F1, 1);
        keyboard->key(KEY_F1, 0);
        QTRY_COMPARE_WITH_TIMEOUT(output.hotKeys(), QStringList{"F1"}, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(keyboard->relayed(), (QStringList{"1 59 1", "0 0 0", "1 59 0", "0 0 0"}), kWaitMs);

        discovery.unplug(keyboardNode);
        QTRY_VERIFY_WITH_TIMEOUT(!keyboard->opened(), kWaitMs);
        QVERIFY(task.thread()->isRunning());

        const QString mouseNode = QStringLiteral("/dev/input/event4");
        auto mouse = FakeInputSource::mouse(QStringLiteral("Some Mouse"));
        discovery.plug(mouseNode, mouse);
        QTRY_VERIFY_WITH_TIMEOUT(mouse->grabbed(), kWaitMs);
        mouse->key(BTN_MIDDLE, 1);
        mouse->key(BTN_MIDDLE, 0);
        QTRY_COMPARE_WITH_TIMEOUT(output.hotKeys(), (QStringList{"F1", "F11"}), kWaitMs);

        auto again = FakeInputSource::keyboard(QStringLiteral("Office Keyboard"));
        discovery.plug(keyboardNode, again);
        discovery.announce(again->relayNode); // the relay's node appears as a device too
        again->key(KEY_F1, 0);
        QTRY_COMPARE_WITH_TIMEOUT(output.hotKeys(), (QStringList{"F1", "F11", "F1"}), kWaitMs);
        QVERIFY(!discovery.opened().contains(again->relayNode));

        task.stop();
        QVERIFY(!again->opened() && !mouse->opened());
    }

    // An interrupt ends the loop's wait whenever it comes: also before the
    // loop has made its context (a quit right after the start).
    void interruptEndsTheWait_data()
    {
        QTest::addColumn<bool>("beforeContext");
        QTest::newRow("interrupt before the loop starts") << true;
        QTest::newRow("interrupt before the wait") << false;
    }
    void interruptEndsTheWait()
    {
        QFETCH(bool, beforeContext);
        auto owned = std::make_unique<FakeInputDiscovery>();
        owned->plug(QStringLiteral("/dev/input/event0"), FakeInputSource::keyboard(QStringLiteral("Keyboard")));
        EvdevStrokeLayer layer(std::move(owned));
        if (beforeContext)
            layer.interrupt();
        QVERIFY(layer.createContext());
        if (!beforeContext)
            layer.interrupt();
        QCOMPARE(layer.wait(), 0);
        QCOMPARE(layer.wait(), 0);
    }

    // A key or button held down when the device comes is not grabbed from
    // under the system: the device is captured once it is let go, its
    // release reaching the system from the device itself (nothing of it
    // goes through the relay), and its strokes flow from then on.
    void heldKeyDefersTheGrab_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("next");
        QTest::addColumn<QString>("hotKey");
        QTest::newRow("key held") << true << KEY_A << KEY_F1 << "F1";
        QTest::newRow("button held") << false << BTN_LEFT << BTN_MIDDLE << "F11";
    }
    void heldKeyDefersTheGrab()
    {
        QFETCH(bool, keyboard);
        QFETCH(int, held);
        QFETCH(int, next);
        QFETCH(QString, hotKey);
        auto owned = std::make_unique<FakeInputDiscovery>();
        FakeInputDiscovery &discovery = *owned;
        auto device = keyboard ? FakeInputSource::keyboard(QStringLiteral("Keyboard"))
                               : FakeInputSource::mouse(QStringLiteral("Mouse"));
        device->key(held, 1);
        discovery.plug(QStringLiteral("/dev/input/event0"), device);
        LockedOutput output;
        MonitorTask task(layerOf(std::move(owned)), output);
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(device->opened(), kWaitMs);
        QVERIFY(!device->grabbed());

        device->key(held, 0);
        QTRY_VERIFY_WITH_TIMEOUT(device->grabbed(), kWaitMs);
        device->key(next, 1);
        device->key(next, 0);
        QTRY_COMPARE_WITH_TIMEOUT(output.hotKeys(), QStringList{hotKey}, kWaitMs);
        for (const QString &event : device->relayed())
            QVERIFY2(!event.startsWith(QStringLiteral("1 %1 ").arg(held)), qPrintable(event));
        QCOMPARE(device->relayHeld(), std::set<unsigned>{});
    }

    // After the kernel dropped events the device's state is read again:
    // a key or button let go meanwhile comes as a release stroke and the
    // relay holds nothing down; so does a release read in the frame the
    // drop cut short.
    void droppedEventsReleaseWhatWasLetGo_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("marker");
        QTest::addColumn<int>("releaseRead");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QStringList>("strokes");
        QTest::newRow("key let go while events were lost")
            << true << KEY_A << KEY_C << 0 << "1e 0" << QStringList{"1e 1", "2e 0", "2e 1"};
        QTest::newRow("key let go in the frame the drop cut short")
            << true << KEY_A << KEY_C << 1 << "1e 0" << QStringList{"1e 1", "2e 0", "2e 1"};
        QTest::newRow("button let go while events were lost")
            << false << BTN_LEFT << BTN_MIDDLE << 0 << "0 1" << QStringList{"0 2", "0 10", "0 20"};
    }
    void droppedEventsReleaseWhatWasLetGo()
    {
        QFETCH(bool, keyboard);
        QFETCH(int, code);
        QFETCH(int, marker);
        QFETCH(int, releaseRead);
        QFETCH(QString, press);
        QFETCH(QStringList, strokes);
        auto owned = std::make_unique<FakeInputDiscovery>();
        auto device = keyboard ? FakeInputSource::keyboard(QStringLiteral("Keyboard"))
                               : FakeInputSource::mouse(QStringLiteral("Mouse"));
        owned->plug(QStringLiteral("/dev/input/event0"), device);
        EvdevStrokeLayer layer(std::move(owned));
        layer.setKeyboardFilter(StrokeBits::kAllKeys);
        layer.setMouseFilter(StrokeBits::kAllButtons);
        QVERIFY(layer.createContext());

        device->key(code, 1);
        QCOMPARE(pumpUntil(layer, press), QStringList{press});
        QCOMPARE(device->relayHeld(), std::set<unsigned>{unsigned(code)});

        device->key(code, 0);
        device->overflow(releaseRead);
        device->key(marker, 1); // strokes after the drop flow as before
        device->key(marker, 0);
        QCOMPARE(pumpUntil(layer, strokes.constLast()), strokes);
        QCOMPARE(device->relayHeld(), std::set<unsigned>{});
    }
};

QTEST_GUILESS_MAIN(TestEvdevStrokeLayer)
#include "tst_evdevstrokelayer.moc"

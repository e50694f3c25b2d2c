// The Linux stroke layer's mappings (key codes, button states, hardware
// ids) and its behaviour without access to the input devices.
#include "platform/EvdevStrokeLayer.h"

#include "client/hotkeys/DEVICE_FILTER.h"
#include "client/hotkeys/MonitorOutput.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <linux/input.h>

namespace {
class NoOutput : public MonitorOutput
{
public:
    int calls = 0;
    void sendHotKey(const QString &) override { ++calls; }
    void sendRemapReport(const std::uint8_t *) override { ++calls; }
};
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

    // No input devices or no uinput: no context, and the loop ends at once.
    void noAccessEndsTheLoopAtOnce_data()
    {
        QTest::addColumn<bool>("emptyInputFolder");
        QTest::newRow("no uinput") << false;
        QTest::newRow("no input devices") << true;
    }
    void noAccessEndsTheLoopAtOnce()
    {
        QFETCH(bool, emptyInputFolder);
        QTemporaryDir dir;
        QFile fakeUinput(dir.filePath("uinput"));
        if (emptyInputFolder)
            QVERIFY(fakeUinput.open(QIODevice::WriteOnly));
        EvdevStrokeLayer layer(dir.filePath("input"), fakeUinput.fileName());
        QVERIFY(!layer.createContext());
        QCOMPARE(layer.wait(), 0);
        Stroke stroke;
        QCOMPARE(layer.receive(0, &stroke), 0);
        QVERIFY(!layer.isKeyboard(1));
        QVERIFY(!layer.isMouse(11));
        QCOMPARE(layer.hardwareId(1), QString());

        NoOutput output;
        QThread unused;
        DEVICE_FILTER filter(&unused, layer, output);
        filter.setRemap(true);
        filter.start(); // returns: nothing to wait on
        QCOMPARE(output.calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestEvdevStrokeLayer)
#include "tst_evdevstrokelayer.moc"

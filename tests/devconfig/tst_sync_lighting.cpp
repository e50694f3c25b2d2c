// The lighting-sync translator against the recording keyboard and receiver
// libraries: each SYNC document in, the exact lighting calls out.
#include "tests/devconfig/ProbeHandler.h"

#include <QFile>
#include <QThreadPool>
#include <QtTest>

using ravelink::MouseConfig;

namespace {

// Wraps the given device elements in a configuration root whose UsbId key has the value "sync" and
// whose devices element holds them; rows pass device() strings joined end to end, or an empty
// string for no devices.
QString syncDoc(const QString &devices)
{
    return QStringLiteral("<configuration Ver=\"K2.0\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"sync\"/>"
                          "<devices>%1</devices></configuration>")
        .arg(devices);
}

// Builds one self-closing device element. The element argument lets a row use another tag name, to
// show the translator reads any child. The rgb default 112233 keeps the colour bytes easy to trace
// in the expected values.
QString device(const QString &version, const QString &sync, const QString &rgb = QStringLiteral("112233"),
               const QString &element = QStringLiteral("device"))
{
    return QStringLiteral("<%1 name=\"n\" model=\"m\" version=\"%2\" sync=\"%3\" rgb=\"%4\"/>")
        .arg(element, version, sync, rgb);
}

// kRx and kKb are the version strings that pick the receiver and the keyboard; the lower-case row
// expects no call at all, so this matching is case-sensitive.
const QString kRx = QStringLiteral("258A002E");
const QString kKb = QStringLiteral("05AC024F");

// What the receiver was asked for: "static <mode> <c1> <c2> <c3>",
// "mode <mode>" or "none", read back from the record it got.
enum class Call { None, Static, Mode };

// What the keyboard probe should have recorded: how many LED calls, then the mode, low, high and
// flag values and the packed colour of the last one; all zeros means the keyboard was never
// touched.
struct Led
{
    int calls, mode, low, high, flag;
    quint32 colour;
};

} // namespace

// Registers Call and Led with the meta-type system, which QTest::addColumn and QFETCH need for
// these types.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Led)

class SyncLightingTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void lighting_data();
    void lighting();
    void everyChildElementIsRead();
    void embeddedDefaultDocument();
    void badInput_data();
    void badInput();
    void dispatchedWithoutDeviceEntry();

private:
    // Dereferences the probe's handler pointer, so it is only usable after bind() in initTestCase
    // has succeeded.
    device_data_handler &handler() { return *m_probes.handler; }
    ProbeHandler m_probes;
};

void SyncLightingTest::initTestCase()
{
    QVERIFY(m_probes.bind());
}

// Zeroes the probe counters before every test and every data row, so counts such as setConfigCalls
// cover one document only.
void SyncLightingTest::init()
{
    m_probes.reset();
}

// Each row gives a document, the kind of receiver call expected with the mode and three colour
// bytes to build it from, and the expected keyboard state.
void SyncLightingTest::lighting_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<Call>("receiver");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("c1");
    QTest::addColumn<int>("c2");
    QTest::addColumn<int>("c3");
    QTest::addColumn<Led>("keyboard");

    const Led noLed{0, 0, 0, 0, 0, 0};
    // A static colour swaps the second and third byte against an effect.
    QTest::newRow("receiver sync 1: static colour RR BB GG")
        << syncDoc(device(kRx, "1")) << Call::Static << 2 << 0x11 << 0x33 << 0x22 << noLed;
    // Receiver sync values 2 and 3 both map to light mode 3, while 7 passes through as mode 7.
    QTest::newRow("receiver sync 2: mode 3") << syncDoc(device(kRx, "2")) << Call::Mode << 3 << 0 << 0 << 0 << noLed;
    QTest::newRow("receiver sync 3: mode 3") << syncDoc(device(kRx, "3")) << Call::Mode << 3 << 0 << 0 << 0 << noLed;
    QTest::newRow("receiver sync 7: mode 7") << syncDoc(device(kRx, "7")) << Call::Mode << 7 << 0 << 0 << 0 << noLed;
    QTest::newRow("receiver sync 12: refused by the binding")
        << syncDoc(device(kRx, "12")) << Call::None << 0 << 0 << 0 << 0 << noLed;
    // The colour word packs c1, c3, c2 from the top: (RR, BB, GG) gives RR GG BB.
    QTest::newRow("keyboard sync 1: mode 1, no flag, RR BB GG")
        << syncDoc(device(kKb, "1")) << Call::None << 0 << 0 << 0 << 0 << Led{1, 1, 5, 5, 0, 0x112233};
    // Rows with flag 1 swap the second and third bytes of rgb: 112233 becomes 0x113322, and in the
    // sync 19 row a0b0c0 becomes 0xA0C0B0; the flag-0 sync 1 row keeps 0x112233. Sync 4 maps to
    // mode 17, but 19 stays 19.
    QTest::newRow("keyboard sync 4: mode 17")
        << syncDoc(device(kKb, "4")) << Call::None << 0 << 0 << 0 << 0 << Led{1, 17, 5, 5, 1, 0x113322};
    QTest::newRow("keyboard sync 2: mode 2 with flag")
        << syncDoc(device(kKb, "2")) << Call::None << 0 << 0 << 0 << 0 << Led{1, 2, 5, 5, 1, 0x113322};
    QTest::newRow("keyboard sync 19") << syncDoc(device(kKb, "19", "a0b0c0")) << Call::None << 0 << 0 << 0 << 0
                                      << Led{1, 19, 5, 5, 1, 0xA0C0B0};
    // Each device is handled on its own: rgb ff0000 gives the receiver c1 = 0xFF and the keyboard
    // colour 0xFF0000.
    QTest::newRow("both devices")
        << syncDoc(device(kRx, "1", "ff0000") + device(kKb, "1", "ff0000"))
        << Call::Static << 2 << 0xFF << 0 << 0 << Led{1, 1, 5, 5, 0, 0xFF0000};
    // Zero, negative and non-numeric sync values all leave both devices untouched.
    QTest::newRow("sync 0: nothing") << syncDoc(device(kRx, "0") + device(kKb, "0")) << Call::None << 0 << 0 << 0
                                     << 0 << noLed;
    QTest::newRow("sync -3: nothing") << syncDoc(device(kRx, "-3") + device(kKb, "-3")) << Call::None << 0 << 0
                                      << 0 << 0 << noLed;
    QTest::newRow("sync that is no number: nothing")
        << syncDoc(device(kRx, "on") + device(kKb, "")) << Call::None << 0 << 0 << 0 << 0 << noLed;
    QTest::newRow("missing sync: nothing") << syncDoc("<device version=\"258A002E\" rgb=\"112233\"/>") << Call::None
                                           << 0 << 0 << 0 << 0 << noLed;
    // A missing rgb still gives the static receiver call, with all three colour bytes zero.
    QTest::newRow("missing colour: 0, 0, 0") << syncDoc("<device version=\"258A002E\" sync=\"1\"/>") << Call::Static
                                             << 2 << 0 << 0 << 0 << noLed;
    QTest::newRow("laptop: nothing") << syncDoc(device("OMBRA3060", "1")) << Call::None << 0 << 0 << 0 << 0 << noLed;
    QTest::newRow("another device: nothing")
        << syncDoc(device("QOX-WUV-V1.1.0", "1") + device("PXW-XKB-V1.2.0", "4")) << Call::None << 0 << 0 << 0 << 0
        << noLed;
    QTest::newRow("device key in lower case: nothing")
        << syncDoc(device("258a002e", "1") + device("05ac024f", "1")) << Call::None << 0 << 0 << 0 << 0 << noLed;
    // The tag name does not matter: a "light" element gives receiver mode 5 and an "entry" element
    // gives keyboard mode 17.
    QTest::newRow("elements of other names are read")
        << syncDoc(device(kRx, "5", "112233", "light") + device(kKb, "4", "112233", "entry")) << Call::Mode << 5
        << 0 << 0 << 0 << Led{1, 17, 5, 5, 1, 0x113322};
}

void SyncLightingTest::lighting()
{
    QFETCH(QString, xml);
    QFETCH(Call, receiver);
    QFETCH(int, mode);
    QFETCH(int, c1);
    QFETCH(int, c2);
    QFETCH(int, c3);
    QFETCH(Led, keyboard);

    // The receiver must get exactly one setConfig when a call is expected, and never a key-matrix
    // write.
    handler().writeSyncLighting(xml);
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, 0);
    QCOMPARE(m_probes.ms->setConfigCalls, receiver == Call::None ? 0 : 1);
    if (receiver != Call::None) {
        MouseConfig expected;
        if (receiver == Call::Static)
            QVERIFY(ms_handler::staticColourConfig(mode, 4, std::uint8_t(c1), std::uint8_t(c2), std::uint8_t(c3),
                                                   expected));
        else
            QVERIFY(ms_handler::lightModeConfig(mode, 4, expected));
        // Comparing hex dumps separated by spaces makes a failure show which byte of the record
        // differs.
        QCOMPARE(recordBytes(m_probes.ms->config).toHex(' '), recordBytes(expected).toHex(' '));
    }
    const KeyvarnProbeState &kb = *m_probes.kb;
    QCOMPARE(kb.setLedCalls, keyboard.calls);
    QCOMPARE(kb.ledMode, keyboard.mode);
    QCOMPARE(kb.ledLow, keyboard.low);
    QCOMPARE(kb.ledHigh, keyboard.high);
    QCOMPARE(kb.ledFlag, keyboard.flag);
    QCOMPARE(kb.ledColour, keyboard.colour);
    // Only the LED call may reach the keyboard; key colour, key and macro writes must stay at
    // zero.
    QCOMPARE(kb.setKeyColorCalls + kb.setKeyCalls + kb.setMacroCalls, 0);
}

// Each device element is acted on in document order.
void SyncLightingTest::everyChildElementIsRead()
{
    QStringList order;
    // The hook records any pause taken while the document is handled; the list is expected to stay
    // empty.
    m_probes.sleeper.onPause = [&] { order << "pause"; };
    // The comment and loose text between the elements are skipped. The third element, named "x",
    // is still a receiver device with sync 4.
    handler().writeSyncLighting(syncDoc(device(kRx, "1", "010203") + "<!-- a comment -->text"
                                        + device(kKb, "2") + device(kRx, "4", "000000", "x")));
    // The lambda holds order by reference, so it is cleared before order goes out of scope; a
    // later pause would otherwise write to a dead list.
    m_probes.sleeper.onPause = nullptr;
    // Two receiver elements give two setConfig calls, and config is compared with the mode-4
    // record of the last one.
    QCOMPARE(m_probes.ms->setConfigCalls, 2);
    MouseConfig expected;
    QVERIFY(ms_handler::lightModeConfig(4, 4, expected));
    QCOMPARE(recordBytes(m_probes.ms->config).toHex(' '), recordBytes(expected).toHex(' '));
    QCOMPARE(m_probes.kb->setLedCalls, 1);
    QCOMPARE(order, QStringList()); // no pause of its own
}

void SyncLightingTest::embeddedDefaultDocument()
{
    // Reads the default SYNC document from the Qt resource; it must give the receiver static red
    // (mode 2, FF 00 00) and the keyboard colour 0xFF0000.
    QFile file(QStringLiteral(":/drive/SYNC"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    handler().writeSyncLighting(QString::fromUtf8(file.readAll()));
    MouseConfig expected;
    QVERIFY(ms_handler::staticColourConfig(2, 4, 0xFF, 0, 0, expected));
    QCOMPARE(m_probes.ms->setConfigCalls, 1);
    QCOMPARE(recordBytes(m_probes.ms->config).toHex(' '), recordBytes(expected).toHex(' '));
    QCOMPARE(m_probes.kb->setLedCalls, 1);
    QCOMPARE(m_probes.kb->ledColour, 0xFF0000u);
}

// The calls column counts receiver setConfig and keyboard setLed together.
void SyncLightingTest::badInput_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("calls");

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("not XML") << "sync everything" << 0;
    // chopped(3) removes the end of the closing tag, so the document never closes.
    QTest::newRow("unclosed") << syncDoc(device(kRx, "1")).chopped(3) << 0;
    QTest::newRow("no devices element") << syncDoc("").replace("<devices></devices>", "") << 0;
    // A devices element nested under another element, rather than sitting directly under
    // configuration, is not read.
    QTest::newRow("devices elsewhere") << "<configuration><light><devices>" + device(kRx, "1")
                                              + "</devices></light></configuration>"
                                       << 0;
    QTest::newRow("another root") << "<other><devices>" + device(kRx, "1") + "</devices></other>" << 0;
    // Sync values beyond the int range give no call on either device.
    QTest::newRow("huge sync") << syncDoc(device(kRx, "99999999999") + device(kKb, "2147483648")) << 0;
    // No cap applies: a thousand keyboard elements give a thousand LED calls.
    QTest::newRow("a thousand devices") << syncDoc(device(kKb, "30").repeated(1000)) << 1000;
    QTest::newRow("long colour") << syncDoc(device(kKb, "1", QStringLiteral("f").repeated(100000))) << 1;
}

void SyncLightingTest::badInput()
{
    QFETCH(QString, xml);
    QFETCH(int, calls);

    handler().writeSyncLighting(xml);
    QCOMPARE(m_probes.ms->setConfigCalls + m_probes.kb->setLedCalls, calls);
}

void SyncLightingTest::dispatchedWithoutDeviceEntry()
{
    // slot_writeDevice sends the work to the global thread pool, so waitForDone must come before
    // the probe is read; the keyboard is still reached, and sync 4 arrives as mode 17.
    handler().slot_writeDevice(syncDoc(device(kKb, "4")));
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(m_probes.kb->setLedCalls, 1);
    QCOMPARE(m_probes.kb->ledMode, 17);
}

QTEST_GUILESS_MAIN(SyncLightingTest)
#include "tst_sync_lighting.moc"

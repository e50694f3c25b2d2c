// The receiver translator against the recording receiver library: each
// document in, the exact record or key assignment array the library gets.
#include "tests/devconfig/ProbeHandler.h"

#include <QThreadPool>
#include <QtTest>

#include <pugixml.hpp>

using ravelink::MouseConfig;

namespace {

// Wraps body in a mouse-type configuration root that carries UsbId 258A002E and CurProfile.
// rootExtra lands inside the root's start tag, so passing " action=\"reset\"" turns the whole
// document into a reset.
QString doc(const QString &body, const QString &rootExtra = QString())
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\"%1>"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"258A002E\"/>"
                          "<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"1\"/>%2"
                          "</configuration>")
        .arg(rootExtra, body);
}

// Builds one lighting mode. The attributes string sets its index and name, and whether it is
// marked set. mode and rgb fill the LightMode and LightRGB values, while LightSpeed is always 3.
QString lightMode(const QString &attributes, const QString &mode, const QString &rgb)
{
    return QStringLiteral("<mode %1><key name=\"LightMode\" index=\"162\" value=\"%2\"/>"
                          "<key name=\"LightRGB\" index=\"166\" value=\"%3\"/>"
                          "<key name=\"LightSpeed\" index=\"164\" value=\"3\"/></mode>")
        .arg(attributes, mode, rgb);
}

// Wraps the given mode elements in the light element that the translator searches for a mode.
QString light(const QString &modes)
{
    return QStringLiteral("<light value=\"0\" index=\"162\" length=\"1\">%1</light>").arg(modes);
}

// Builds one key assignment at position nc, with an item child that gives type and task. The first
// arg call fills %1. The second fills the lowest remaining markers, %2 and %3.
QString setKey(int nc, const QString &type, const QString &task)
{
    return QStringLiteral("<key name=\"Button3\" index=\"13\" length=\"15\" nc=\"%1\" value=\"x\" action=\"set\">"
                          "<item type=\"%2\" task=\"%3\"/></key>")
        .arg(nc)
        .arg(type, task);
}

// Builds two DPI stages, 800×800 and 1600×3200, with stage 1 current. keyAction is appended only
// to the first stage's attributes, so " action=\"set\"" marks Dpi0 and never Dpi1.
QString dpi(const QString &keyAction)
{
    return QStringLiteral("<dpi index=\"4\" count=\"2\" current=\"1\"><key name=\"Dpi0\" x=\"800\" y=\"800\"%1/>"
                          "<key name=\"Dpi1\" x=\"1600\" y=\"3200\"/></dpi>")
        .arg(keyAction);
}

// Names the lighting record a row expects. None means no record is sent, Static means one built by
// staticColourConfig, and Mode means one built by lightModeConfig.
enum class Call { None, Static, Mode };

} // namespace

// Registers Call with the meta-type system so lighting_data can use it as a column and QFETCH can
// read it back.
Q_DECLARE_METATYPE(Call)

class DongleTranslatorTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void lighting_data();
    void lighting();
    void keyAssignment_data();
    void keyAssignment();
    void deletedKey();
    void dpiStages_data();
    void dpiStages();
    void orderOfWrites();
    void badInput_data();
    void badInput();
    void dispatchedForTheReceiver();
    void withoutBinding();

private:
    // Returns the handler owned by the probe bundle; every test function drives that same object.
    device_data_handler &handler() { return *m_probes.handler; }
    ProbeHandler m_probes;
};

void DongleTranslatorTest::initTestCase()
{
    // Binds once for the whole run; if binding fails, no test could observe the recording library.
    QVERIFY(m_probes.bind());
}

void DongleTranslatorTest::init()
{
    // Clears the recorded calls before every test function and every data row, so each row's
    // counts start from zero.
    m_probes.reset();
}

void DongleTranslatorTest::lighting_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("c1");
    QTest::addColumn<int>("c2");
    QTest::addColumn<int>("c3");

    // This mode is not marked set. It is placed first in one row to show that the translator picks
    // a mode by its set mark, not by its position.
    const QString other = lightMode("index=\"1\" name=\"RGB\"", "7", "000000");
    QTest::newRow("mode 2: static colour RR GG BB")
        << doc(light(lightMode("index=\"0\" name=\"Default\" action=\"set\"", "2", "112233")))
        << Call::Static << 2 << 0x11 << 0x22 << 0x33;
    QTest::newRow("mode 5: that lighting entry")
        << doc(light(lightMode("index=\"0\" name=\"Default\" action=\"set\"", "5", "112233")))
        << Call::Mode << 5 << 0 << 0 << 0;
    QTest::newRow("the mode marked set, not the first")
        << doc(light(other + lightMode("index=\"2\" name=\"Default\" action=\"set\"", "2", "a0b0c0")))
        << Call::Static << 2 << 0xA0 << 0xB0 << 0xC0;
    // The root is marked reset, so the values come from mode index 0 (mode 2, colour 445566). This
    // holds even though mode index 1 is the one marked set, with mode 5.
    QTest::newRow("reset: the values of mode index 0")
        << doc(light(lightMode("index=\"0\" name=\"Default\"", "2", "445566")
                     + lightMode("index=\"1\" name=\"RGB\" action=\"set\"", "5", "000000")),
               " action=\"reset\"")
        << Call::Static << 2 << 0x44 << 0x55 << 0x66;
    // A reset still needs some mode marked set; without one, nothing is sent.
    QTest::newRow("reset without a mode marked set: no lighting")
        << doc(light(lightMode("index=\"0\" name=\"Default\"", "2", "445566")), " action=\"reset\"")
        << Call::None << 0 << 0 << 0 << 0;
    QTest::newRow("no mode marked set: no lighting")
        << doc(light(lightMode("index=\"0\" name=\"Default\"", "2", "445566"))) << Call::None << 0 << 0 << 0 << 0;
    QTest::newRow("missing LightMode: mode 0")
        << doc(light("<mode index=\"0\" action=\"set\"><key name=\"LightRGB\" value=\"112233\"/></mode>"))
        << Call::Mode << 0 << 0 << 0 << 0;
    QTest::newRow("missing colour: 0, 0, 0")
        << doc(light("<mode index=\"0\" action=\"set\"><key name=\"LightMode\" value=\"2\"/></mode>"))
        << Call::Static << 2 << 0 << 0 << 0;
    // Colour text is read in pairs. "abc" gives 0xAB, the lone "c" gives 0x0C, and the absent
    // third pair gives 0.
    QTest::newRow("short colour: missing pairs 0")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "2", "abc"))) << Call::Static << 2 << 0xAB << 0x0C << 0;
    QTest::newRow("a pair that is no hex number: 0")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "2", "zz2233"))) << Call::Static << 2 << 0 << 0x22 << 0x33;
    QTest::newRow("upper-case hex digits")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "2", "FFEA7B"))) << Call::Static << 2 << 0xFF << 0xEA << 0x7B;
    // A LightMode that is not a number falls back to mode 0, which goes as a lighting entry rather
    // than as a static colour.
    QTest::newRow("mode that is no number: mode 0")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "two", "112233"))) << Call::Mode << 0 << 0 << 0 << 0;
    QTest::newRow("mode 9: the last entry")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "9", "112233"))) << Call::Mode << 9 << 0 << 0 << 0;
    // The receiver has ten lighting entries; the binding refuses others.
    QTest::newRow("mode 10: refused by the binding")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "10", "112233"))) << Call::None << 0 << 0 << 0 << 0;
    QTest::newRow("mode -1: refused by the binding")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "-1", "112233"))) << Call::None << 0 << 0 << 0 << 0;
}

void DongleTranslatorTest::lighting()
{
    QFETCH(QString, xml);
    QFETCH(Call, call);
    QFETCH(int, mode);
    QFETCH(int, c1);
    QFETCH(int, c2);
    QFETCH(int, c3);

    handler().writeDongleDevice(xml);
    // Lighting never writes the key matrix, and each document sends at most one config record.
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, 0);
    QCOMPARE(m_probes.ms->setConfigCalls, call == Call::None ? 0 : 1);
    if (call == Call::None)
        return;
    MouseConfig expected;
    if (call == Call::Static)
        QVERIFY(ms_handler::staticColourConfig(mode, 4, std::uint8_t(c1), std::uint8_t(c2), std::uint8_t(c3), expected));
    else
        QVERIFY(ms_handler::lightModeConfig(mode, 4, expected));
    // Comparing the hex text of the whole record makes a failure show the differing bytes.
    QCOMPARE(recordBytes(m_probes.ms->config).toHex(' '), recordBytes(expected).toHex(' '));
}

void DongleTranslatorTest::keyAssignment_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("position");
    QTest::addColumn<quint32>("entry"); // 0: nothing sent

    // Hot-key records carry HID usages and the modifier mask in hex.
    QTest::newRow("G") << doc(setKey(5, "HOTKEY", "G")) << 5 << 0x000A0021u;
    QTest::newRow("Z") << doc(setKey(5, "KEYBOARD", "Z")) << 5 << 0x001D0021u;
    QTest::newRow("digit 1") << doc(setKey(5, "KEYBOARD", "1")) << 5 << 0x001E0021u;
    // Lower-case "a" encodes the same as "A", as HID usage 0x04 in bits 16–23.
    QTest::newRow("A") << doc(setKey(5, "KEYBOARD", "a")) << 5 << 0x00040021u;
    // Ctrl+A puts usage 0x04 in bits 16–23 and modifier mask 0x01 in bits 8–15. The next row's
    // Shift+Win+G puts mask 0x0A there over usage 0x0A.
    QTest::newRow("Ctrl+A") << doc(setKey(8, "HOTKEY", "Ctrl+A")) << 8 << 0x00040121u;
    QTest::newRow("Shift+Win+G") << doc(setKey(8, "HOTKEY", "Shift+Win+G")) << 8 << 0x000A0A21u;
    // Ctrl alone becomes the left-Ctrl usage 0xE0 as the key, with an empty modifier mask.
    QTest::newRow("Ctrl alone: left Ctrl as the key") << doc(setKey(8, "HOTKEY", "Ctrl")) << 8 << 0x00E00021u;
    QTest::newRow("mouse function") << doc(setKey(2, "MOUSE", "单击右键()")) << 2 << 0x00000211u;
    QTest::newRow("media key: the device's own code") << doc(setKey(3, "MEDIA", "提高音量")) << 3 << 0x00002622u;
    QTest::newRow("macro") << doc(setKey(4, "MACRO", "键盘按下(A)延迟(20)键盘弹起(A)")) << 4 << 0x00010002u;
    // Only the first key marked set is written. Z at position 9 is dropped and does not cause a
    // second matrix write.
    QTest::newRow("only the first key marked set")
        << doc(setKey(6, "HOTKEY", "G") + setKey(9, "HOTKEY", "Z")) << 6 << 0x000A0021u;
    // Any child element serves as the assignment; here it is named a, not item. With no nc
    // attribute, the position is 0.
    QTest::newRow("missing nc: position 0") << doc("<key action=\"set\"><a type=\"HOTKEY\" task=\"G\"/></key>") << 0
                                            << 0x000A0021u;
    QTest::newRow("assignment without child: nothing sent") << doc("<key nc=\"3\" action=\"set\"/>") << 3 << 0u;
    QTest::newRow("unknown type: nothing sent") << doc(setKey(3, "FOO", "G")) << 3 << 0u;
    QTest::newRow("unknown task: nothing sent") << doc(setKey(3, "MOUSE", "nothing")) << 3 << 0u;
    // Positions 132 and -1 send nothing at all, so the expected position column does not matter
    // for these rows.
    QTest::newRow("position 132: refused") << doc(setKey(132, "HOTKEY", "G")) << 0 << 0u;
    QTest::newRow("position -1: refused") << doc(setKey(-1, "HOTKEY", "G")) << 0 << 0u;
}

void DongleTranslatorTest::keyAssignment()
{
    QFETCH(QString, xml);
    QFETCH(int, position);
    QFETCH(quint32, entry);

    handler().writeDongleDevice(xml);
    // Key assignments never send a config record, and each document causes at most one key-matrix
    // write.
    QCOMPARE(m_probes.ms->setConfigCalls, 0);
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, entry ? 1 : 0);
    if (!entry)
        return;
    // Each key-matrix write records exactly one pause of 40 on the probe sleeper.
    QCOMPARE(m_probes.sleeper.pauses, std::vector<int>{40});
    // The whole matrix is checked, so a write to the wrong position fails as well as a missing
    // one.
    for (int i = 0; i < devlib::kKeyCount; ++i)
        QCOMPARE(m_probes.ms->keys[i], i == position ? entry : 0u);
}

// A deleted key becomes the keyboard key its value names, written as a
// mouse function: part 1 of that record is the modifier mask (0).
void DongleTranslatorTest::deletedKey()
{
    // Only the first deleted key, A at position 7, is written; Ctrl+A at position 9 stays 0 in
    // this call.
    handler().writeDongleDevice(doc("<key name=\"Button2\" nc=\"7\" value=\"A\" action=\"delete\"/>"
                                    "<key name=\"Button4\" nc=\"9\" value=\"Ctrl+A\" action=\"delete\"/>"));
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, 1);
    for (int i = 0; i < devlib::kKeyCount; ++i)
        QCOMPARE(m_probes.ms->keys[i], i == 7 ? 0x00000011u : 0u);

    m_probes.reset();
    handler().writeDongleDevice(doc("<key nc=\"9\" value=\"Ctrl+A\" action=\"delete\"/>"));
    // Written alone, Ctrl+A at position 9 gives 0x111. Bits 8–15 hold 0x01 here, whereas A alone
    // left them 0.
    QCOMPARE(m_probes.ms->keys[9], 0x00000111u);
}

void DongleTranslatorTest::dpiStages_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("sent");

    QTest::newRow("a stage marked set") << doc(dpi(" action=\"set\"")) << true;
    // Marking the dpi element itself does not count; only a stage key marked set sends the record.
    QTest::newRow("the dpi element marked, no stage") << doc(dpi("").replace("<dpi ", "<dpi action=\"set\" ")) << false;
    QTest::newRow("no stage marked") << doc(dpi("")) << false;
}

void DongleTranslatorTest::dpiStages()
{
    QFETCH(QString, xml);
    QFETCH(bool, sent);

    handler().writeDongleDevice(xml);
    QCOMPARE(m_probes.ms->setConfigCalls, sent ? 1 : 0);
    if (!sent)
        return;
    pugi::xml_document document;
    QVERIFY(document.load_string(xml.toUtf8().constData()));
    MouseConfig expected;
    // The expected record comes from running dpiConfig on the same dpi node, parsed independently
    // with pugixml.
    ms_handler::dpiConfig(document.select_node("/configuration/dpi").node(), expected);
    // Pins two converted values: current stage 1, and stage 1's y of 3200 becoming 31. A
    // conversion change then fails here with a readable value rather than only as a byte
    // difference.
    QCOMPARE(expected.currentDpiStage, 1);
    QCOMPARE(expected.dpi[1].y, 31);
    QCOMPARE(recordBytes(m_probes.ms->config).toHex(' '), recordBytes(expected).toHex(' '));
}

// Lighting, key, deleted key and DPI stages from one document, in that order.
void DongleTranslatorTest::orderOfWrites()
{
    std::vector<QString> order;
    // Each pause appends how many config records have been sent so far. This shows where the key
    // writes fall relative to the lighting and DPI records.
    m_probes.sleeper.onPause = [&] { order.push_back(QStringLiteral("key %1").arg(m_probes.ms->setConfigCalls)); };
    // The document lists DPI first and lighting last, so the recorded order comes from the
    // translator, not from the document.
    handler().writeDongleDevice(doc(dpi(" action=\"set\"") + setKey(5, "HOTKEY", "G")
                                    + "<key nc=\"7\" value=\"A\" action=\"delete\"/>"
                                    + light(lightMode("index=\"0\" action=\"set\"", "2", "112233"))));
    // The lambda captures the local order by reference. Clearing it keeps the sleeper from calling
    // into this finished frame during later tests.
    m_probes.sleeper.onPause = nullptr;
    QCOMPARE(m_probes.ms->setConfigCalls, 2);
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, 2);
    // Both key writes pause after the lighting record went and before the DPI one.
    QCOMPARE(order, (std::vector<QString>{"key 1", "key 1"}));
    QCOMPARE(m_probes.ms->config.currentDpiStage, 1); // the DPI record went last
    QCOMPARE(m_probes.ms->config.dpiStageCount, 2);
}

void DongleTranslatorTest::badInput_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("configs");
    QTest::addColumn<int>("keyMatrices");

    // Empty, non-XML, truncated and foreign-root text must all send nothing.
    QTest::newRow("empty text") << QString() << 0 << 0;
    QTest::newRow("not XML") << "light mode 2" << 0 << 0;
    // chopped(5) cuts the tail off the closing tag, so the root never closes and parsing fails.
    QTest::newRow("unclosed") << doc(setKey(5, "HOTKEY", "G")).chopped(5) << 0 << 0;
    QTest::newRow("another root") << QStringLiteral("<settings><key nc=\"1\" action=\"set\"><a type=\"HOTKEY\" "
                                                    "task=\"G\"/></key></settings>")
                                  << 0 << 0;
    // An overlarge position still produces one key-matrix write.
    QTest::newRow("huge position") << doc(setKey(5, "HOTKEY", "G").replace("nc=\"5\"", "nc=\"99999999999\"")) << 0 << 1;
    // Fractional and overlarge modes still send one lighting record each.
    QTest::newRow("fractional mode") << doc(light(lightMode("index=\"0\" action=\"set\"", "2.5", "112233"))) << 1 << 0;
    QTest::newRow("huge mode") << doc(light(lightMode("index=\"0\" action=\"set\"", "4294967298", "112233"))) << 1 << 0;
    QTest::newRow("colour of other characters")
        << doc(light(lightMode("index=\"0\" action=\"set\"", "2", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"))) << 1 << 0;
    QTest::newRow("hotkey of separators only") << doc(setKey(5, "HOTKEY", "+++")) << 0 << 0;
    QTest::newRow("macro of brackets only") << doc(setKey(5, "MACRO", ")))(((:")) << 0 << 0;
    // Twenty stages are marked set with current 19. One record still goes, and its stage count
    // must stay at most 10.
    QTest::newRow("twenty DPI stages")
        << doc(QStringLiteral("<dpi count=\"20\" current=\"19\">%1</dpi>")
                   .arg(QStringLiteral("<key x=\"800\" y=\"800\" action=\"set\"/>").repeated(20)))
        << 1 << 0;
}

void DongleTranslatorTest::badInput()
{
    QFETCH(QString, xml);
    QFETCH(int, configs);
    QFETCH(int, keyMatrices);

    handler().writeDongleDevice(xml);
    QCOMPARE(m_probes.ms->setConfigCalls, configs);
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, keyMatrices);
    // Checked for every row, including rows that send no record.
    QVERIFY(m_probes.ms->config.dpiStageCount <= 10);
}

void DongleTranslatorTest::dispatchedForTheReceiver()
{
    // slot_writeDevice hands the work to the global thread pool. The lower-case UsbId shows the
    // receiver is still recognised regardless of case.
    handler().slot_writeDevice(doc(setKey(5, "HOTKEY", "G")).replace("258A002E", "258a002e"));
    // Without waiting for the pool, the checks could run before the pooled task writes.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, 1);
    QCOMPARE(m_probes.ms->keys[5], 0x000A0021u);
}

void DongleTranslatorTest::withoutBinding()
{
    // A second handler that shares the probes' device list but has no probe binding; nothing it
    // writes may reach the recording library.
    device_data_handler bare(nullptr, m_probes.devices);
    bare.loadDriver(QStringLiteral(":/drive/D3.0"));
    bare.writeDongleDevice(doc(setKey(5, "HOTKEY", "G") + light(lightMode("index=\"0\" action=\"set\"", "2", "1"))));
    QCOMPARE(m_probes.ms->setKeyMatrixCalls, 0);
    QCOMPARE(m_probes.ms->setConfigCalls, 0);
}

QTEST_GUILESS_MAIN(DongleTranslatorTest)
#include "tst_dongle_translator.moc"

// The keyboard translator against the recording keyboard library: each
// document in, the exact colour planes, lighting call, key assignment array
// and macro block the library gets.
#include "tests/devconfig/ProbeHandler.h"

#include "client/devconfig/Translation.h"
#include "client/devconfig/translators/KeyboardAssignment.h"

#include <QThreadPool>
#include <QtTest>

namespace {

// Wraps a body in a configuration root that carries the UsbId and CurProfile keys shared by every
// case. rootExtra is spliced into the opening tag, so " action=\"reset\"" needs its leading blank
// to turn the whole document into a reset. The two-argument arg fills %1 and %2 in one pass, so a
// body that itself holds "%1" is not substituted again.
QString doc(const QString &body, const QString &rootExtra = QString())
{
    return QStringLiteral("<configuration Ver=\"K2.0\" name=\"Tavro\"%1>"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"05AC024F\"/>"
                          "<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"1\"/>%2"
                          "</configuration>")
        .arg(rootExtra, body);
}

// A mode named Default whose LightMode value is the mode under test. Its LightRGB value never
// shows up in the expected ledColour, which stays fixed whatever this holds.
QString defaultMode(const QString &attributes, const QString &mode)
{
    return QStringLiteral("<mode %1 name=\"Default\"><key name=\"LightMode\" index=\"162\" value=\"%2\"/>"
                          "<key name=\"LightRGB\" index=\"166\" value=\"112233\"/></mode>")
        .arg(attributes, mode);
}

// The LightUp mode whose children each give a key (rc) and colour (rgb). Only the attributes
// decide whether it is marked set.
QString lightUp(const QString &attributes, const QString &keys)
{
    return QStringLiteral("<mode %1 name=\"LightUp\" length=\"440\">%2</mode>").arg(attributes, keys);
}

// One lit key. The element name K plays no part, as the "every child element" row shows.
QString lit(const QString &rc, const QString &rgb)
{
    return QStringLiteral("<key name=\"K\" rc=\"%1\" rgb=\"%2\"/>").arg(rc, rgb);
}

QString light(const QString &modes)
{
    return QStringLiteral("<light value=\"0\" index=\"162\" length=\"1\">%1</light>").arg(modes);
}

// A single key marked set at position nc, with one item of the given type and task. The chained
// arg uses the int overload for nc first and the two-string overload after it.
QString setKey(int nc, const QString &type, const QString &task)
{
    return QStringLiteral("<key name=\"K1\" index=\"11\" length=\"15\" nc=\"%1\" rc=\"1\" value=\"x\" action=\"set\">"
                          "<item type=\"%2\" task=\"%3\"/></key>")
        .arg(nc)
        .arg(type, task);
}

// Planes as given by "key: RR GG BB; key: ..." in the translator's order.
struct Planes
{
    // Each plane starts as 126 zero bytes, the length plane() reads, so every key the layout
    // leaves out must compare as dark.
    QByteArray r = QByteArray(126, 0), g = QByteArray(126, 0), b = QByteArray(126, 0);
};

// Parses the layout notation. Each ';'-separated item, such as "7: 44 55 66", loses its colon and
// splits into the key index and three hex bytes, which sets r[7]=0x44, g[7]=0x55 and b[7]=0x66. An
// empty layout gives three dark planes.
Planes planes(const QString &layout)
{
    Planes p;
    for (const QString &item : layout.split(';', Qt::SkipEmptyParts)) {
        // simplified() runs first so a blank after ';', or doubled blanks, cannot create empty
        // fields that would shift the indexes.
        const QStringList f = item.simplified().remove(':').split(' ');
        const int key = f.at(0).toInt();
        p.r[key] = char(f.at(1).toInt(nullptr, 16));
        p.g[key] = char(f.at(2).toInt(nullptr, 16));
        p.b[key] = char(f.at(3).toInt(nullptr, 16));
    }
    return p;
}

// Copies exactly 126 bytes, so the probe's plane pointer must address at least that many.
QByteArray plane(const std::uint8_t *bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), 126);
}

// The probe's key action record: [vk, press, delay, 0xA3, 0xA4, 0xA5] cut to its length.
QByteArray probeRecord(int vk, int press, int delay, int length)
{
    // length must stay within 0..6, the size of this array. macro() only calls this for lengths 1
    // through 6.
    const char bytes[6] = {char(vk), char(press), char(delay), char(0xA3), char(0xA4), char(0xA5)};
    return QByteArray(bytes, length);
}

using Actions = QList<QList<int>>; // vk, press, delay

// count copies of one action, for the rows that fill the macro area up to its limit.
Actions repeated(int count, const QList<int> &action)
{
    Actions actions;
    for (int i = 0; i < count; ++i)
        actions << action;
    return actions;
}

} // namespace

// Each slot writes a built document through the handler and then reads the probe's call counters
// and captured arguments. A row passes only when the expected call happened and every other
// library call stayed at zero.
class KeyboardTranslatorTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void keyColours_data();
    void keyColours();
    void lightingMode_data();
    void lightingMode();
    void keyAssignment_data();
    void keyAssignment();
    void deletedKey();
    void macro_data();
    void macro();
    void badInput_data();
    void badInput();
    void dispatchedForTheKeyboard();
    void withoutBinding();

private:
    // Dereferences the probe's handler, so it is only usable after bind() has succeeded in
    // initTestCase.
    device_data_handler &handler() { return *m_probes.handler; }
    // Holds the recording keyboard state (kb), the sleeper and the device list for every slot.
    // Counters and buffers build up across writes until reset() runs.
    ProbeHandler m_probes;
};

void KeyboardTranslatorTest::initTestCase()
{
    // A failure in initTestCase skips every later slot, so no test runs against an unbound probe.
    QVERIFY(m_probes.bind());
}

void KeyboardTranslatorTest::init()
{
    // init runs before each data row, so call counts and captured buffers from one row never leak
    // into the next.
    m_probes.reset();
}

void KeyboardTranslatorTest::keyColours_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("lit"); // "key: RR GG BB; ..."

    QTest::newRow("keys 3 and 7") << doc(light(lightUp("index=\"1\" action=\"set\"",
                                                       lit("3", "112233") + lit("7", "445566"))))
                                  << "3: 11 22 33; 7: 44 55 66";
    QTest::newRow("no lit key: dark planes") << doc(light(lightUp("index=\"1\" action=\"set\"", ""))) << "";
    QTest::newRow("first and last key") << doc(light(lightUp("action=\"set\"", lit("0", "010203") + lit("125", "fffefd"))))
                                        << "0: 01 02 03; 125: ff fe fd";
    // Keys outside 0..125 are skipped.
    QTest::newRow("key 126 and -1 skipped")
        << doc(light(lightUp("action=\"set\"", lit("126", "ffffff") + lit("-1", "ffffff") + lit("5", "0a0b0c"))))
        << "5: 0a 0b 0c";
    // 4294967296 is 2^32, one past the 32-bit range. The translator reads it as key 0, which is in
    // range, so key 0 turns white.
    QTest::newRow("index beyond 32 bits reads as 0")
        << doc(light(lightUp("action=\"set\"", lit("4294967296", "ffffff")))) << "0: ff ff ff";
    QTest::newRow("later colour of the same key wins")
        << doc(light(lightUp("action=\"set\"", lit("9", "111111") + lit("9", "222222")))) << "9: 22 22 22";
    // With no rc at all the key falls back to 0, the same as an index that cannot be read.
    QTest::newRow("missing rc: key 0") << doc(light(lightUp("action=\"set\"", "<key rgb=\"123456\"/>"))) << "0: 12 34 56";
    // Colours are read as hex pairs from the left. "ab" fills only red, "zz00ff" loses just its
    // bad first pair and gives 00 00 ff, and an empty rgb leaves key 3 at zero, which is
    // indistinguishable from dark.
    QTest::newRow("short and broken colours")
        << doc(light(lightUp("action=\"set\"", lit("1", "ab") + lit("2", "zz00ff") + lit("3", ""))))
        << "1: ab 00 00; 2: 00 00 ff";
    QTest::newRow("every child element, whatever its name")
        << doc(light(lightUp("action=\"set\"", "<x rc=\"4\" rgb=\"010101\"/>text<!-- c --><y rc=\"6\" rgb=\"020202\"/>")))
        << "4: 01 01 01; 6: 02 02 02";
    // keyColours requires zero setLed calls here. So a reset whose LightUp is marked set writes
    // only the planes, while a reset without LightUp does make a lighting-mode call (see
    // lightingMode).
    QTest::newRow("reset with LightUp marked set")
        << doc(light(defaultMode("index=\"0\"", "3") + lightUp("index=\"1\" action=\"set\"", lit("8", "0000ff"))),
               " action=\"reset\"")
        << "8: 00 00 ff";
    // Two thousand white keys. Only keys 0..125 fit in the planes, so the expected layout lists
    // exactly those 126.
    QString many;
    for (int i = 0; i < 2000; ++i)
        many += lit(QString::number(i), "ffffff");
    QTest::newRow("2000 keys: the 126 of the planes") << doc(light(lightUp("action=\"set\"", many)))
                                                      << [] {
                                                             QStringList all;
                                                             for (int i = 0; i < 126; ++i)
                                                                 all << QStringLiteral("%1: ff ff ff").arg(i);
                                                             return all.join(';');
                                                         }();
}

void KeyboardTranslatorTest::keyColours()
{
    QFETCH(QString, xml);
    QFETCH(QString, lit);

    // One write must produce exactly one setKeyColor call on layer 0 and nothing else.
    handler().writeKeyboardDevice(xml);
    const KeyvarnProbeState &kb = *m_probes.kb;
    QCOMPARE(kb.setKeyColorCalls, 1);
    QCOMPARE(kb.setLedCalls + kb.setKeyCalls + kb.setMacroCalls, 0);
    QCOMPARE(kb.layer, 0);
    // The binding hands the planes on as (third, first, second).
    const Planes expected = planes(lit);
    // Comparing hex text makes a failure print the differing bytes in place, rather than just
    // reporting that two arrays differ.
    QCOMPARE(plane(kb.planeBytes[0]).toHex(' '), expected.b.toHex(' '));
    QCOMPARE(plane(kb.planeBytes[1]).toHex(' '), expected.r.toHex(' '));
    QCOMPARE(plane(kb.planeBytes[2]).toHex(' '), expected.g.toHex(' '));
}

void KeyboardTranslatorTest::lightingMode_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("mode");

    // Two Default modes: the one marked set (index 2, mode 4) wins over index 0, even though index
    // 0 comes first.
    QTest::newRow("mode marked set") << doc(light(defaultMode("index=\"0\"", "1") + defaultMode("index=\"2\" action=\"set\"", "4")))
                                     << 1 << 4;
    // On a reset the mode at index 0 is used, whatever its order in the document and whatever
    // action any other mode carries, as the next row shows.
    QTest::newRow("reset without mode action: mode index 0")
        << doc(light(defaultMode("index=\"1\"", "9") + defaultMode("index=\"0\"", "6")), " action=\"reset\"") << 1 << 6;
    QTest::newRow("reset with a mode marked set: mode index 0")
        << doc(light(defaultMode("index=\"0\"", "6") + defaultMode("index=\"1\" action=\"set\"", "9")),
               " action=\"reset\"")
        << 1 << 6;
    // Without a reset and without a mode marked set, setLed is never called and the mode is not
    // checked.
    QTest::newRow("no mode marked, no reset: nothing") << doc(light(defaultMode("index=\"0\"", "6"))) << 0 << 0;
    QTest::newRow("missing LightMode: mode 0") << doc(light("<mode index=\"0\" name=\"RGB\" action=\"set\"/>")) << 1 << 0;
    QTest::newRow("reset without a light element: mode 0") << doc("", " action=\"reset\"") << 1 << 0;
    QTest::newRow("LightMode that is no number: mode 0") << doc(light(defaultMode("action=\"set\"", "four"))) << 1 << 0;
    // Keyvarn refuses modes beyond its 20; the binding passes them on.
    QTest::newRow("mode 25 passed on") << doc(light(defaultMode("action=\"set\"", "25"))) << 1 << 25;
}

void KeyboardTranslatorTest::lightingMode()
{
    QFETCH(QString, xml);
    QFETCH(int, calls);
    QFETCH(int, mode);

    handler().writeKeyboardDevice(xml);
    const KeyvarnProbeState &kb = *m_probes.kb;
    // calls counts setLed calls. The mode and the fixed arguments are only checked when one was
    // made.
    QCOMPARE(kb.setLedCalls, calls);
    QCOMPARE(kb.setKeyColorCalls + kb.setKeyCalls + kb.setMacroCalls, 0);
    if (!calls)
        return;
    QCOMPARE(kb.ledMode, mode);
    // ledLow, ledHigh and ledFlag are the same for every row; only the mode follows the document.
    QCOMPARE(kb.ledLow, 5);
    QCOMPARE(kb.ledHigh, 5);
    QCOMPARE(kb.ledFlag, 1);
    // The fixed colour FF EA 7B, packed as c1, c3, c2 from the top.
    QCOMPARE(kb.ledColour, 0x00FF7BEAu);
}

void KeyboardTranslatorTest::keyAssignment_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<quint32>("entry");

    // Key entries: virtual-key code << 16 | modifier bits << 8.
    QTest::newRow("A") << doc(setKey(10, "KEYBOARD", "A")) << 10 << true << 0x00410000u;
    QTest::newRow("F5") << doc(setKey(10, "HOTKEY", "F5")) << 10 << true << 0x00740000u;
    // A modifier with no other key is not a modifier bit. Its own code (0xA2 for Ctrl, 0xA4 for
    // Alt) goes in the key field, and the modifier byte stays 0.
    QTest::newRow("Ctrl alone: left Ctrl") << doc(setKey(10, "HOTKEY", "Ctrl")) << 10 << true << 0x00A20000u;
    QTest::newRow("Alt alone: left Alt") << doc(setKey(10, "HOTKEY", "Alt")) << 10 << true << 0x00A40000u;
    QTest::newRow("Ctrl+A") << doc(setKey(10, "HOTKEY", "Ctrl+A")) << 10 << true << 0x00410100u;
    QTest::newRow("Shift+A") << doc(setKey(11, "KEYBOARD", "Shift+A")) << 11 << true << 0x00410200u;
    QTest::newRow("Alt+F5") << doc(setKey(11, "HOTKEY", "Alt+F5")) << 11 << true << 0x00740400u;
    QTest::newRow("Win+A") << doc(setKey(11, "HOTKEY", "Win+A")) << 11 << true << 0x00410800u;
    QTest::newRow("LCTRL+A: left Ctrl is Ctrl") << doc(setKey(11, "HOTKEY", "LCTRL+A")) << 11 << true << 0x00410100u;
    // Only the first modifier's bit is kept. Ctrl+Shift+A gives 0x0100 in the modifier byte, not
    // 0x0300.
    QTest::newRow("Ctrl+Shift+A: the first modifier") << doc(setKey(11, "HOTKEY", "Ctrl+Shift+A")) << 11 << true
                                                      << 0x00410100u;
    // With two plain keys the last one wins: A+B sends B, 0x42.
    QTest::newRow("A+B: the last key") << doc(setKey(11, "HOTKEY", "A+B")) << 11 << true << 0x00420000u;
    // "Num +" is matched as a whole name rather than split at its '+', and a lone "+" maps to its
    // own key code.
    QTest::newRow("a key named with +") << doc(setKey(11, "HOTKEY", "Num +")) << 11 << true << 0x006B0000u;
    QTest::newRow("the + key") << doc(setKey(11, "HOTKEY", "+")) << 11 << true << 0x00BB0000u;
    // Task names are looked up as written.
    QTest::newRow("lower-case key: nothing sent") << doc(setKey(11, "KEYBOARD", "a")) << 11 << false << 0u;
    // Mouse and media tasks are looked up by their exact text and give the entries shown, which do
    // not follow the key-plus-modifier layout.
    QTest::newRow("mouse button") << doc(setKey(12, "MOUSE", "单击中键()")) << 12 << true << 0x00000203u;
    QTest::newRow("media key") << doc(setKey(12, "MEDIA", "提高音量")) << 12 << true << 0x00260001u;
    // A DPI task needs three '|'-separated parts. With three it sends an all-zero entry; with two
    // nothing is sent at all.
    QTest::newRow("DPI: an entry the binding leaves clear") << doc(setKey(12, "DPI", "1|800|3200")) << 12 << true << 0u;
    QTest::newRow("DPI with two parts: nothing sent") << doc(setKey(12, "DPI", "1|800")) << 12 << false << 0u;
    QTest::newRow("unknown type: nothing sent") << doc(setKey(12, "FOO", "A")) << 12 << false << 0u;
    QTest::newRow("unknown task: nothing sent") << doc(setKey(12, "MOUSE", "nothing")) << 12 << false << 0u;
    // Two keys marked set, but only position 20 reaches the library; position 21 stays 0 in the
    // one array sent.
    QTest::newRow("only the first key marked set")
        << doc(setKey(20, "KEYBOARD", "A") + setKey(21, "KEYBOARD", "B")) << 20 << true << 0x00410000u;
    // 131 is the highest position accepted. 132 is refused outright, so no setKey call is made.
    QTest::newRow("position 131") << doc(setKey(131, "KEYBOARD", "A")) << 131 << true << 0x00410000u;
    QTest::newRow("position 132: refused") << doc(setKey(132, "KEYBOARD", "A")) << 0 << false << 0u;
}

void KeyboardTranslatorTest::keyAssignment()
{
    QFETCH(QString, xml);
    QFETCH(int, position);
    QFETCH(bool, sent);
    QFETCH(quint32, entry);

    handler().writeKeyboardDevice(xml);
    const KeyvarnProbeState &kb = *m_probes.kb;
    // Each accepted document makes exactly one setKey call. A refused one makes none, and the
    // array is then left unchecked.
    QCOMPARE(kb.setKeyCalls, sent ? 1 : 0);
    QCOMPARE(kb.setLedCalls + kb.setKeyColorCalls + kb.setMacroCalls, 0);
    if (!sent)
        return;
    // 528 bytes is 132 four-byte entries, positions 0 through 131. Every entry except the one at
    // position must read 0.
    QCOMPARE(kb.keyBytes, 528);
    for (int i = 0; i < devlib::kKeyCount; ++i)
        QCOMPARE(kb.keys[i], i == position ? entry : 0u);
}

// Only the first key marked "delete" is written, as the mouse function its value names.
void KeyboardTranslatorTest::deletedKey()
{
    handler().writeKeyboardDevice(doc("<key nc=\"7\" value=\"单击中键()\" action=\"delete\"/>"
                                      "<key nc=\"8\" value=\"单击左键()\" action=\"delete\"/>"));
    // The delete of key 7 writes the mouse entry; the delete of key 8 is dropped.
    QCOMPARE(m_probes.kb->setKeyCalls, 1);
    for (int i = 0; i < devlib::kKeyCount; ++i)
        QCOMPARE(m_probes.kb->keys[i], i == 7 ? 0x00000203u : 0u);

    // With a key marked "set" too: set first, then delete.
    m_probes.reset();
    handler().writeKeyboardDevice(doc("<key nc=\"9\" value=\"单击左键()\" action=\"delete\"/>" + setKey(4, "KEYBOARD", "A")));
    // Two setKey calls: the set of key 4, then the delete of key 9. The probe keeps only the last
    // array, so key 4 reads 0 and key 9 holds the delete's entry.
    QCOMPARE(m_probes.kb->setKeyCalls, 2);
    QCOMPARE(m_probes.kb->keys[9], 0x00000003u);
    QCOMPARE(m_probes.kb->keys[4], 0u);
}

void KeyboardTranslatorTest::macro_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<int>("recordLength"); // what the library answers
    QTest::addColumn<Actions>("actions");
    // written says whether the macro block and the key entry go out. A refused macro still records
    // the actions it made.
    QTest::addColumn<bool>("written");

    QTest::newRow("press A, delay 20, release A")
        << "键盘按下(A)延迟(20)键盘弹起(A)" << 2 << Actions{{65, 1, 20}, {65, 0, 0}} << true;
    QTest::newRow("six-byte records") << "键盘按下(A)延迟(20)键盘弹起(A)" << 6 << Actions{{65, 1, 20}, {65, 0, 0}}
                                      << true;
    // An empty task makes no action, but the area still starts with its two-byte head 00 01.
    QTest::newRow("no step: the area's head alone") << "" << 2 << Actions{} << true;
    QTest::newRow("no parenthesis: no step") << "延迟" << 2 << Actions{} << true;
    // Text after the first colon is ignored, so only the press of B, with its 35 delay, is made.
    QTest::newRow("only the part before the colon")
        << "键盘按下(B)延迟(35):键盘弹起(B)" << 2 << Actions{{66, 1, 35}} << true;
    // A press takes its delay from the value of whichever non-key step follows it, even an unknown
    // one such as foo(7). A following key step supplies no delay (next rows).
    QTest::newRow("any next step gives the delay") << "键盘按下(A)foo(7)键盘弹起(B)" << 2
                                                   << Actions{{65, 1, 7}, {66, 0, 0}} << true;
    QTest::newRow("a delay that is no number: 0") << "键盘按下(A)延迟(soon)" << 2 << Actions{{65, 1, 0}} << true;
    QTest::newRow("a key step's own value is no delay") << "键盘按下(A)键盘弹起(A)" << 2
                                                        << Actions{{65, 1, 0}, {65, 0, 0}} << true;
    QTest::newRow("blanks around names and values") << " 键盘按下 ( A )  延迟 ( 9 ) " << 2 << Actions{{65, 1, 9}} << true;
    QTest::newRow("a piece opening with a parenthesis is skipped") << "(A)键盘按下(C)" << 2 << Actions{{67, 1, 0}}
                                                                   << true;
    QTest::newRow("names compared exactly") << "键盘按下x(A)" << 2 << Actions{} << true;
    QTest::newRow("unknown key: code 0") << "键盘按下(nothing)" << 2 << Actions{{0, 1, 0}} << true;
    // Length 7 is more than a record can hold, and 0 means no record. In both cases the action is
    // still made, but the area stays at its two-byte head.
    QTest::newRow("a length the buffer cannot hold adds nothing") << "键盘按下(A)" << 7 << Actions{{65, 1, 0}}
                                                                  << true;
    QTest::newRow("no record made") << "键盘按下(A)" << 0 << Actions{{65, 1, 0}} << true;
    // 126 bytes: 63 two-byte or 21 six-byte records fit, one more does not.
    QTest::newRow("63 two-byte records fit")
        << QStringLiteral("键盘按下(A)").repeated(63) << 2 << repeated(63, {65, 1, 0}) << true;
    QTest::newRow("64 two-byte records: refused")
        << QStringLiteral("键盘按下(A)").repeated(64) << 2 << repeated(64, {65, 1, 0}) << false;
    QTest::newRow("21 six-byte records fit")
        << QStringLiteral("键盘按下(A)").repeated(21) << 6 << repeated(21, {65, 1, 0}) << true;
    QTest::newRow("22 six-byte records: refused")
        << QStringLiteral("键盘按下(A)").repeated(22) << 6 << repeated(22, {65, 1, 0}) << false;
    // A thousand releases: 63 fit, the 64th is made and overflows, and no more actions are made.
    // That is why exactly 64 are expected.
    QTest::newRow("a thousand steps: refused") << QStringLiteral("键盘弹起(A)").repeated(1000) << 2
                                               << repeated(64, {65, 0, 0}) << false;
}

void KeyboardTranslatorTest::macro()
{
    QFETCH(QString, task);
    QFETCH(int, recordLength);
    QFETCH(Actions, actions);
    QFETCH(bool, written);

    // Set before the write, so every record the translator asks for comes back with this length.
    m_probes.kb->newKeyActionResult = recordLength;
    handler().writeKeyboardDevice(doc(setKey(30, "MACRO", task)));
    const KeyvarnProbeState &kb = *m_probes.kb;

    QCOMPARE(kb.actionCount, actions.size());
    // The expected area always starts with the head 00 01. Records are appended only for lengths
    // the probe actually copies.
    QByteArray area("\x00\x01", 2);
    for (int i = 0; i < actions.size(); ++i) {
        const QList<int> &a = actions.at(i);
        QCOMPARE((QList<int>{kb.actions[i].vk, kb.actions[i].press, kb.actions[i].delay}), a);
        if (recordLength > 0 && recordLength <= 6)
            area += probeRecord(a.at(0), a.at(1), a.at(2), recordLength);
    }
    // outSize is 6 as soon as one action was made and 0 when none was.
    QCOMPARE(kb.outSize, actions.isEmpty() ? 0 : 6);
    // A refused macro writes nothing and leaves its key alone.
    QCOMPARE(kb.setMacroCalls, written ? 1 : 0);
    QCOMPARE(kb.setKeyCalls, written ? 1 : 0);
    // A written macro makes exactly one sleeper pause of 30; a refused one makes none.
    QCOMPARE(m_probes.sleeper.pauses, written ? std::vector<int>{30} : std::vector<int>{});
    if (!written)
        return;
    QCOMPARE(kb.macroSize, 4096);
    // The block the library receives is always 4096 bytes: the area, then zeros.
    QByteArray block = area + QByteArray(4096 - area.size(), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(kb.macro), 4096).toHex(' '), block.toHex(' '));
    for (int i = 0; i < devlib::kKeyCount; ++i)
        QCOMPARE(kb.keys[i], i == 30 ? 0x00010002u : 0u);
}

void KeyboardTranslatorTest::badInput_data()
{
    QTest::addColumn<QString>("xml");
    // calls is the total of all four library call counters.
    QTest::addColumn<int>("calls");

    // Empty, malformed, truncated or foreign-rooted documents make no library call at all.
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("not XML") << "<<<" << 0;
    QTest::newRow("unclosed") << doc(setKey(3, "KEYBOARD", "A")).chopped(2) << 0;
    QTest::newRow("another root") << "<keyboard><key nc=\"1\" action=\"set\"><a type=\"KEYBOARD\" task=\"A\"/></key>"
                                     "</keyboard>"
                                  << 0;
    // "1e99" is no usable position, so the key is written at position 0 with one setKey call.
    QTest::newRow("huge position: key 0") << doc(setKey(3, "KEYBOARD", "A").replace("nc=\"3\"", "nc=\"1e99\"")) << 1;
    QTest::newRow("hotkey of separators") << doc(setKey(3, "HOTKEY", "++++")) << 0;
    // A macro made only of separators yields no steps but is still written: one setMacro and one
    // setKey call.
    QTest::newRow("macro of separators") << doc(setKey(3, "MACRO", "))((::")) << 2;
    QTest::newRow("task with quotes") << doc(setKey(3, "MEDIA", "&quot;]|//*")) << 0;
    // Two thousand nested elements inside LightUp still end in a single setKeyColor call.
    QTest::newRow("deep nesting") << doc(light("<mode action=\"set\" name=\"LightUp\">" + QString("<a>").repeated(2000)
                                               + QString("</a>").repeated(2000) + "</mode>"))
                                  << 1;
}

void KeyboardTranslatorTest::badInput()
{
    QFETCH(QString, xml);
    QFETCH(int, calls);

    handler().writeKeyboardDevice(xml);
    const KeyvarnProbeState &kb = *m_probes.kb;
    QCOMPARE(kb.setLedCalls + kb.setKeyColorCalls + kb.setKeyCalls + kb.setMacroCalls, calls);
}

void KeyboardTranslatorTest::dispatchedForTheKeyboard()
{
    // The UsbId is lower-cased to show that routing by id ignores case. waitForDone lets any
    // pooled work finish before the probe is read.
    handler().slot_writeDevice(doc(setKey(10, "HOTKEY", "Ctrl+A")).replace("05AC024F", "05ac024f"));
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(m_probes.kb->setKeyCalls, 1);
    QCOMPARE(m_probes.kb->keys[10], 0x00410100u);
}

void KeyboardTranslatorTest::withoutBinding()
{
    // A handler built directly, with the D4.0 driver, instead of the probe's bound one. Its writes
    // must reach none of the recorded calls.
    device_data_handler bare(nullptr, m_probes.devices);
    bare.loadDriver(QStringLiteral(":/drive/D4.0"));
    bare.writeKeyboardDevice(doc(setKey(30, "MACRO", "键盘按下(A)") + light(defaultMode("action=\"set\"", "1"))));
    QCOMPARE(m_probes.kb->actionCount, 0);
    QCOMPARE(m_probes.kb->setKeyCalls + m_probes.kb->setMacroCalls + m_probes.kb->setLedCalls, 0);
    Translation translation;
    // Without the binding, encoding a macro assignment yields an empty string.
    QCOMPARE(KeyboardAssignment::encodeKeyboardAssignment(bare, translation, "05ac024f", "MACRO", "键盘按下(A)"), QString());
}

QTEST_GUILESS_MAIN(KeyboardTranslatorTest)
#include "tst_keyboard_translator.moc"

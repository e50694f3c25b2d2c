// The keyboard and receiver library bindings against recording stand-ins:
// key assignment codes, colour words and configuration records byte by byte.
#include "client/devices/DeviceFunctions.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "tests/devices/DeviceTestSupport.h"

#include <QtTest>

#include <pugixml.hpp>

#include <cstring>

using ravelink::MouseConfig;

namespace {

RavelinkProbeState *ravelinkProbe()
{
    return probeState<RavelinkProbeState, RavelinkProbeState_t>("RavelinkProbe");
}

// The record is zeroed before defaultConfig, so any byte the defaults leave alone is 0 and
// byte-wise comparisons with the recorded record are deterministic.
MouseConfig defaults()
{
    MouseConfig c;
    std::memset(&c, 0, sizeof c);
    ms_handler::defaultConfig(c);
    return c;
}

// The raw bytes of the record, compared as hex so that a mismatch shows its offset.
QByteArray bytesOf(const MouseConfig &c)
{
    return QByteArray(reinterpret_cast<const char *>(&c), int(sizeof c));
}

// memcpy reads the word without alignment or aliasing problems; the bytes are taken in host order.
std::int32_t wordAt(const MouseConfig &c, int offset)
{
    std::int32_t value;
    std::memcpy(&value, reinterpret_cast<const char *>(&c) + offset, 4);
    return value;
}

} // namespace

class DeviceBindingsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void keyboardCodes_data();
    void keyboardCodes();
    void keyboardColours();
    void keyboardMacroAndKeyAction();
    void keyboardInit();

    void receiverCodes_data();
    void receiverCodes();
    void receiverKeyMatrixBlock();
    void receiverPausesBeforeKeyMatrix();
    void dpiIndex_data();
    void dpiIndex();
    void defaultRecordLayout();
    void staticColour();
    void lightMode_data();
    void lightMode();
    void dpiConfig_data();
    void dpiConfig();
    void receiverWithoutSetConfig();
    void receiverWithoutSetKeyMatrix();
    void receiverInit();
    void missingLibraryBesideBoundOne();
    void keyboardUninitialisedByItsBinderOnly();
    void functionsReleaseTheirBindings();

private:
    KeyvarnProbeState *m_kb = nullptr;
    RavelinkProbeState *m_ms = nullptr;
    RecordingSleeper m_sleeper;
    // Both handlers pause on m_sleeper, which is declared first so it exists before they take its
    // address.
    kb_handler m_keyboard{probeLibraries(&m_sleeper)};
    ms_handler m_receiver{probeLibraries(&m_sleeper)};
};

void DeviceBindingsTest::initTestCase()
{
    // Binding comes first; probeState then loads the same library files, and its state blocks are
    // the ones the handlers call into.
    QVERIFY(m_keyboard.bindLibrary());
    QVERIFY(m_receiver.bindLibrary());
    m_kb = keyvarnProbe();
    m_ms = ravelinkProbe();
    QVERIFY(m_kb && m_ms);
}

void DeviceBindingsTest::init()
{
    const int kbInit = m_kb->initResult;
    std::memset(m_kb, 0, sizeof *m_kb);
    m_kb->initResult = kbInit;
    m_kb->setMacroResult = 1;
    m_kb->newKeyActionResult = 6;
    std::memset(m_ms, 0, sizeof *m_ms);
    m_ms->initResult = 1;
    m_ms->setConfigResult = -1;
    // Pauses from earlier tests are dropped, so each pause check sees only its own test.
    m_sleeper.pauses.clear();
}

void DeviceBindingsTest::keyboardCodes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<quint32>("entry");

    // In these rows the type is matched without regard to case. A keyboard entry puts the key code
    // in bits 16–23 and one modifier bit in bits 8–15 (17 gives 0x01, 16 gives 0x02, 18 gives 0x04
    // and 91 gives 0x08), so "0,17,65" packs to 0x00410100.
    QTest::newRow("keyboard, Ctrl") << "keyboard" << 10 << "0,17,65" << true << 0x00410100u;
    QTest::newRow("hotkey, Shift") << "HOTKEY" << 0 << "0,16,4" << true << 0x00040200u;
    QTest::newRow("hotkey, Alt") << "HotKey" << 1 << "0,18,4" << true << 0x00040400u;
    QTest::newRow("hotkey, left Windows key") << "HOTKEY" << 2 << "0,91,4" << true << 0x00040800u;
    QTest::newRow("right Windows key: no modifier") << "keyboard" << 10 << "0,92,65" << true << 0x00410000u;
    // 321 is 0x141, and only its low byte 0x41 is kept.
    QTest::newRow("key code cut to 8 bits") << "keyboard" << 131 << "0,0,321" << true << 0x00410000u;
    // The media code is read as hex into bits 16–23, with 1 in the low byte.
    QTest::newRow("media") << "MEDIA" << 5 << "0,cd" << true << 0x00CD0001u;
    QTest::newRow("mouse: the whole text in hex") << "MOUSE" << 7 << "103" << true << 0x00000103u;
    // The mouse text "1,2" gives no number, so the entry is 0 but is still sent.
    QTest::newRow("mouse: no number") << "MOUSE" << 7 << "1,2" << true << 0u;
    // A macro entry is 0x00010002 whatever the value says.
    QTest::newRow("macro") << "MACRO" << 8 << "x" << true << 0x00010002u;
    QTest::newRow("another type: cleared array") << "DPI" << 9 << "0,1" << true << 0u;
    // Empty parts are dropped before the parts are counted, so five parts become three.
    QTest::newRow("empty parts are dropped") << "keyboard" << 3 << "0,,17,,65" << true << 0x00410100u;
    QTest::newRow("empty value: nothing sent") << "keyboard" << 10 << "" << false << 0u;
    QTest::newRow("hotkey with two parts: refused") << "HOTKEY" << 10 << "0,17" << false << 0u;
    QTest::newRow("media with one part: refused") << "MEDIA" << 10 << "cd" << false << 0u;
    // Positions outside the key array are refused before any call.
    QTest::newRow("position 132: refused") << "MACRO" << 132 << "0" << false << 0u;
    QTest::newRow("position -1: refused") << "MACRO" << -1 << "0" << false << 0u;
}

void DeviceBindingsTest::keyboardCodes()
{
    QFETCH(QString, type);
    QFETCH(int, position);
    QFETCH(QString, value);
    QFETCH(bool, sent);
    QFETCH(quint32, entry);

    QCOMPARE(m_keyboard.setKey(type, position, value), sent);
    // An accepted assignment makes exactly one SetKey call; a refused one makes none.
    QCOMPARE(m_kb->setKeyCalls, sent ? 1 : 0);
    if (!sent)
        return;
    QCOMPARE(m_kb->keyBytes, 528);
    // Every other entry is zero, so the array is rebuilt for each call rather than built up across
    // calls.
    for (int i = 0; i < devlib::kKeyCount; ++i)
        QCOMPARE(m_kb->keys[i], i == position ? entry : 0u);
}

void DeviceBindingsTest::keyboardColours()
{
    std::uint8_t a[126] = {}, b[126] = {}, c[126] = {};
    // The planes reach the library in another order: the first argument arrives as G, the second
    // as B and the third as R.
    QVERIFY(m_keyboard.setKeyColor(2, a, b, c));
    QCOMPARE(m_kb->layer, 2);
    QCOMPARE(m_kb->planes[0], c); // R
    QCOMPARE(m_kb->planes[1], a); // G
    QCOMPARE(m_kb->planes[2], b); // B

    QVERIFY(m_keyboard.setLed(1, 5, 5, 0, 0x11, 0x22, 0x33));
    // The fifth argument lands in bits 16–23, the seventh in bits 8–15 and the sixth in the low
    // byte.
    QCOMPARE(m_kb->ledColour, 0x00113322u);
    QCOMPARE(m_kb->ledMode, 1);
    QCOMPARE(m_kb->ledLow, 5);
    QCOMPARE(m_kb->ledHigh, 5);
    QCOMPARE(m_kb->ledFlag, 0);
}

void DeviceBindingsTest::keyboardMacroAndKeyAction()
{
    kb_handler::MacroBlock block;
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(i * 7);
    QVERIFY(m_keyboard.setMacro(block));
    QCOMPARE(m_kb->macroSize, 4096);
    QVERIFY(m_kb->macroPointer != block.data()); // a copy is sent
    QVERIFY(std::memcmp(m_kb->macro, block.data(), block.size()) == 0);
    // A SetMacro answer of 0 makes setMacro report failure.
    m_kb->setMacroResult = 0;
    QVERIFY(!m_keyboard.setMacro(block));

    std::uint8_t out[6];
    // The key text is read as a decimal number, and the library's byte count is returned
    // unchanged.
    QCOMPARE(m_keyboard.newKeyAction(QStringLiteral("65"), 1, 30, out, 6), 6);
    QCOMPARE(m_kb->vk, 65);
    QCOMPARE(m_kb->press, 1);
    QCOMPARE(m_kb->delay, 30);
    QCOMPARE(m_kb->out, out);
    QCOMPARE(m_kb->outSize, 6);
    m_kb->newKeyActionResult = 2;
    QCOMPARE(m_keyboard.newKeyAction(QStringLiteral("A"), 0, 0, out, 6), 2);
    // "A" is not a number, so 0 is sent, yet the call still goes through.
    QCOMPARE(m_kb->vk, 0); // no number
}

void DeviceBindingsTest::keyboardInit()
{
    // Set here because init() keeps initResult across tests.
    m_kb->initResult = 1;
    QVERIFY(m_keyboard.init());
    QCOMPARE(m_kb->setHardwareInfoCalls, 1);
    QCOMPARE(m_kb->vid, quint16(0x05AC));
    QCOMPARE(m_kb->pid, quint16(0x024F));
    QCOMPARE(m_kb->initCalls, 1);
    m_kb->initResult = 0;
    // A second init() calls InitDevice again, and an answer of 0 makes it fail.
    QVERIFY(!m_keyboard.init());
    QCOMPARE(m_kb->initCalls, 2);
    // Restored so that later tests start from a successful init.
    m_kb->initResult = 1;
}

void DeviceBindingsTest::receiverCodes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<quint32>("entry");

    // Hot-key records carry the modifier mask and the HID usage in hex.
    QTest::newRow("keyboard: mask and usage in hex") << "keyboard" << 3 << "0x00,16,4" << true << 0x00041621u;
    // Receiver hot-key entries have 0x21 in the low byte, the second part in hex in bits 8–15 and
    // the third part in hex in bits 16–23; the first part does not appear.
    QTest::newRow("hotkey") << "HOTKEY" << 0 << "0,2,1E" << true << 0x001E0221u;
    // A fourth part is accepted and leaves no trace: "a" and "0A" give 0x0A in bits 8–15 and
    // 16–23.
    QTest::newRow("hotkey: Shift+Win and G") << "HOTKEY" << 5 << "0x02,a,0A,0" << true << 0x000A0A21u;
    QTest::newRow("hotkey: Z") << "HOTKEY" << 6 << "0x02,0x00,1D,0" << true << 0x001D0021u;
    // Mouse entries have 0x11 in the low byte and the second part in hex in bits 8–15, so "f0"
    // gives 0xF011; media entries use 0x22.
    QTest::newRow("mouse") << "MOUSE" << 1 << "0,f0" << true << 0x0000F011u;
    QTest::newRow("media") << "media" << 2 << "0,e9" << true << 0x0000E922u;
    QTest::newRow("macro") << "MACRO" << 19 << "1" << true << 0x00010002u;
    QTest::newRow("another type: cleared array") << "END" << 4 << "0,1" << true << 0u;
    QTest::newRow("empty value: nothing sent") << "MOUSE" << 4 << "" << false << 0u;
    QTest::newRow("mouse with one part: refused") << "MOUSE" << 4 << "f0" << false << 0u;
    QTest::newRow("keyboard with two parts: refused") << "KEYBOARD" << 4 << "0,16" << false << 0u;
    QTest::newRow("position 132: refused") << "MACRO" << 132 << "1" << false << 0u;
}

void DeviceBindingsTest::receiverCodes()
{
    QFETCH(QString, type);
    QFETCH(int, position);
    QFETCH(QString, value);
    QFETCH(bool, sent);
    QFETCH(quint32, entry);

    QCOMPARE(m_receiver.setKeyMatrix(type, position, value), sent);
    QCOMPARE(m_ms->setKeyMatrixCalls, sent ? 1 : 0);
    // Each sent call is preceded by one 40 ms pause on m_sleeper, and refused calls do not pause.
    QCOMPARE(m_sleeper.pauses, sent ? std::vector<int>{40} : std::vector<int>{});
    if (!sent)
        return;
    for (int i = 0; i < devlib::kKeyCount; ++i)
        QCOMPARE(m_ms->keys[i], i == position ? entry : 0u);
}

void DeviceBindingsTest::receiverKeyMatrixBlock()
{
    QVERIFY(m_receiver.setKeyMatrix(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    // The macro area starts 528 bytes after the key words, so both are sent in one block.
    QCOMPARE(m_ms->macroDistance, std::ptrdiff_t(528));
    const QByteArray macros(reinterpret_cast<const char *>(m_ms->macros), int(sizeof m_ms->macros));
    // The 5,100-byte macro area is sent all zero.
    QCOMPARE(macros, QByteArray(5100, '\0'));
}

void DeviceBindingsTest::receiverPausesBeforeKeyMatrix()
{
    // The 40 ms pause comes before SetKeyMatrix, on the caller's clock: the
    // one the I/O layer that owns the binding was given.
    RecordingSleeper clock;
    DeviceSettings settings = probeLibraries(&clock);
    // A Porthaven name that does not load.
    settings.porthaven = QStringLiteral("NoSuchPorthaven");
    DeviceFunctions functions(std::make_shared<DeviceMap>(), settings);
    ms_handler &receiver = *functions.receiver();
    QVERIFY(receiver.bindLibrary());
    std::vector<int> callsAtPause;
    // The call count is taken at each pause, which shows whether SetKeyMatrix ran before or after
    // it.
    clock.onPause = [&] { callsAtPause.push_back(m_ms->setKeyMatrixCalls); };

    QVERIFY(receiver.setKeyMatrix(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    QVERIFY(receiver.setKeyMatrix(QStringLiteral("MOUSE"), 1, QStringLiteral("0,f0")));
    QCOMPARE(clock.pauses, (std::vector<int>{40, 40}));
    QCOMPARE(callsAtPause, (std::vector<int>{0, 1})); // each pause before its call
    QCOMPARE(m_ms->setKeyMatrixCalls, 2);
    QVERIFY(m_sleeper.pauses.empty()); // not the clock of another binding
}

void DeviceBindingsTest::dpiIndex_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("index");
    // From these rows, the index is (dpi - 100) / 100 for 100 to 16,000, and -1 outside that
    // range: 1,200 gives 11 and 16,000 gives 159.
    QTest::newRow("99") << 99 << -1;
    QTest::newRow("100") << 100 << 0;
    QTest::newRow("150") << 150 << 0;
    QTest::newRow("1200") << 1200 << 11;
    QTest::newRow("16000") << 16000 << 159;
    QTest::newRow("16001") << 16001 << -1;
    QTest::newRow("negative") << -800 << -1;
}

void DeviceBindingsTest::dpiIndex()
{
    QFETCH(int, dpi);
    QFETCH(int, index);
    QCOMPARE(ms_handler::dpiIndex(dpi), index);
}

void DeviceBindingsTest::defaultRecordLayout()
{
    // The record as the receiver reads it: 32-bit little-endian words at the
    // offsets of its layout.
    const MouseConfig c = defaults();
    // The 660 bytes are a word at 0, ten 52-byte lighting entries from 4, a word at 524, ten
    // 12-byte DPI stages from 528, and words at 648, 652 and 656.
    QCOMPARE(int(sizeof c), 660);
    QCOMPARE(wordAt(c, 0), 2);                       // selected lighting entry
    for (int k = 0; k < 10; ++k) {
        // Entry k starts at 4 + 52k; for example, entry 3 starts at 160.
        const int e = 4 + 52 * k;
        QCOMPARE(wordAt(c, e), k);                   // mode code
        QCOMPARE(wordAt(c, e + 4), 3);
        QCOMPARE(wordAt(c, e + 8), 4);
        QCOMPARE(wordAt(c, e + 12), 0);
        const std::int32_t colours[8] = {0xFF0000, 0x00FF00, 0xFF0000, 0xFF00FF,
                                         0x00FFFF, 0xFFFF00, 0xFFFFFF, 0x0080FF};
        for (int w = 0; w < 8; ++w)
            QCOMPARE(wordAt(c, e + 16 + 4 * w), colours[w]);
        const int counts[10] = {0, 0, 1, 7, 0, 0, 7, 2, 0, 0};
        QCOMPARE(wordAt(c, e + 48), counts[k]);
    }
    QCOMPARE(wordAt(c, 524), 1);                     // current DPI stage
    // Stages 0 to 3 default to indices 11, 19, 39 and 49, each with its own colour; stages 4 to 9
    // are zero.
    const std::int32_t stages[4][3] = {{11, 11, 0x0000FF}, {19, 19, 0xFF0000},
                                       {39, 39, 0x00FF00}, {49, 49, 0xFF00FF}};
    for (int j = 0; j < 10; ++j) {
        for (int f = 0; f < 3; ++f)
            QCOMPARE(wordAt(c, 528 + 12 * j + 4 * f), j < 4 ? stages[j][f] : 0);
    }
    QCOMPARE(wordAt(c, 648), 4);
    QCOMPARE(wordAt(c, 652), 0);
    QCOMPARE(wordAt(c, 656), 0x500);
    const QByteArray bytes = bytesOf(c);
    QCOMPARE(bytes.mid(0, 8).toHex(), QByteArray("0200000000000000")); // little-endian
}

void DeviceBindingsTest::staticColour()
{
    QVERIFY(m_receiver.setStaticColour(2, 4, 4, 4, 0x11, 0x22, 0x33));
    QCOMPARE(m_ms->setConfigCalls, 1);
    // Expected values: each lighting entry's eight colours become 0x00223311, with 3 and 4 in the
    // two fields. Entry 2 is selected, and the current stage is 3 of 4.
    MouseConfig expected = defaults();
    for (int k = 0; k < 10; ++k) {
        for (auto &w : expected.lighting[k].colours)
            w = 0x00223311;
        expected.lighting[k].lowNibble = 3;
        expected.lighting[k].highNibble = 4;
    }
    expected.selectedLighting = 2;
    expected.currentDpiStage = 3;
    expected.dpiStageCount = 4;
    // Stage 3 takes index 19 instead of its default 49, and every stage colour packs the same
    // bytes as 0x00221133.
    const int xs[4] = {11, 19, 39, 19};
    for (int j = 0; j < 4; ++j)
        expected.dpi[j] = {xs[j], xs[j], 0x00221133};
    QCOMPARE(bytesOf(m_ms->config).toHex(), bytesOf(expected).toHex());

    // The selected entry takes the value; the others keep 4.
    QVERIFY(m_receiver.setStaticColour(7, 9, 0, 0, 1, 2, 3));
    // Only the selected entry takes the new value 9; the others keep the 4 set by the first call.
    QCOMPARE(m_ms->config.lighting[7].highNibble, 9);
    QCOMPARE(m_ms->config.lighting[6].highNibble, 4);
    // Colour bytes 1, 2 and 3 give 0x00020301 in the lighting words and 0x00020103 in the stage
    // colour.
    QCOMPARE(m_ms->config.lighting[0].colours[0], 0x00020301u);
    QCOMPARE(m_ms->config.dpi[0].colour, 0x00020103u);

    // Modes outside 0–9 are refused without calling SetConfig, so the count stays at 2.
    for (int mode : {-1, 10}) {
        QVERIFY(!m_receiver.setStaticColour(mode, 4, 4, 4, 1, 2, 3));
    }
    QCOMPARE(m_ms->setConfigCalls, 2);
}

void DeviceBindingsTest::lightMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("sent");
    QTest::newRow("mode 5") << 5 << true;
    QTest::newRow("mode 0") << 0 << true;
    QTest::newRow("mode 9") << 9 << true;
    QTest::newRow("mode 10: refused") << 10 << false;
    QTest::newRow("mode -1: refused") << -1 << false;
}

void DeviceBindingsTest::lightMode()
{
    QFETCH(int, mode);
    QFETCH(bool, sent);
    // Only the selected entry and that entry's field change; the last five arguments leave no
    // other trace in the record.
    QCOMPARE(m_receiver.setLightMode(mode, 6, 1, 2, 3, 4, 5), sent);
    QCOMPARE(m_ms->setConfigCalls, sent ? 1 : 0);
    if (!sent)
        return;
    MouseConfig expected = defaults();
    expected.selectedLighting = mode;
    expected.lighting[mode].highNibble = 6;
    QCOMPARE(bytesOf(m_ms->config).toHex(), bytesOf(expected).toHex());
}

void DeviceBindingsTest::dpiConfig_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QList<int>>("stages"); // x, y pairs from stage 0
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("count");

    // 800 gives index 7 and 1,600 gives 15; stages 2 and 3 keep their defaults 39 and 49.
    QTest::newRow("two stages")
        << "<dpi count='2' current='0'><key x='800' y='800'/><key x='1600' y='1600'/></dpi>"
        << QList<int>{7, 7, 15, 15, 39, 39, 49, 49} << 0 << 2;
    // x = 50 is below the range and gives -1, while y = 16,000 gives 159; the missing second child
    // leaves stage 1 at 19.
    QTest::newRow("separate x and y, out of range")
        << "<dpi count='2' current='1'><key x='50' y='16000'/></dpi>"
        << QList<int>{-1, 159, 19, 19, 39, 39, 49, 49} << 1 << 2;
    // The current stage is one of the stages written.
    QTest::newRow("current stage beyond the count: the last stage")
        << "<dpi count='3' current='2147483647'><key/></dpi>" << QList<int>{-1, -1, 19, 19, 39, 39, 49, 49} << 2 << 3;
    // A negative current stage becomes 0, and a <key/> with no attributes reads 0, which dpiIndex
    // turns into -1.
    QTest::newRow("negative current stage: stage 0")
        << "<dpi count='3' current='-2'><key/></dpi>" << QList<int>{-1, -1, 19, 19, 39, 39, 49, 49} << 0 << 3;
    QTest::newRow("no stages: stage 0")
        << "<dpi count='0' current='1'><key/></dpi>" << QList<int>{-1, -1, 19, 19, 39, 39, 49, 49} << 0 << 0;
    QTest::newRow("missing attributes read 0")
        << "<dpi><key/></dpi>" << QList<int>{-1, -1, 19, 19, 39, 39, 49, 49} << 0 << 0;
    // "x2" reads 0 stages, which makes the current stage 0; "8oo" gives -1 while y = 800 gives 7.
    QTest::newRow("non-numeric attributes read 0")
        << "<dpi count='x2' current='1a'><key x='8oo' y='800'/></dpi>"
        << QList<int>{-1, 7, 19, 19, 39, 39, 49, 49} << 0 << 0;
    QString twelve = QStringLiteral("<dpi count='12' current='0'>");
    for (int i = 1; i <= 12; ++i)
        twelve += QStringLiteral("<key x='%1' y='%1'/>").arg(i * 100);
    twelve += QStringLiteral("</dpi>");
    // Only the first ten children are read, and 100 to 1,000 map to indices 0 to 9.
    QTest::newRow("children beyond ten are ignored, count 12 clamped to 10")
        << twelve << QList<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9} << 0 << 10;
    // The receiver library packs `count` stages out of the record's ten.
    const QList<int> unchanged{-1, -1, 19, 19, 39, 39, 49, 49};
    QTest::newRow("count 10 stays")
        << "<dpi count='10' current='2'><key/></dpi>" << unchanged << 2 << 10;
    QTest::newRow("count 11 clamped to 10")
        << "<dpi count='11' current='2'><key/></dpi>" << unchanged << 2 << 10;
    QTest::newRow("count 65535 clamped to 10")
        << "<dpi count='65535' current='0'><key/></dpi>" << unchanged << 0 << 10;
    QTest::newRow("count 2147483647 clamped to 10")
        << "<dpi count='2147483647' current='0'><key/></dpi>" << unchanged << 0 << 10;
    QTest::newRow("negative count clamped to 0")
        << "<dpi count='-3' current='0'><key/></dpi>" << unchanged << 0 << 0;
}

void DeviceBindingsTest::dpiConfig()
{
    QFETCH(QString, xml);
    QFETCH(QList<int>, stages);
    QFETCH(int, current);
    QFETCH(int, count);

    pugi::xml_document document;
    QVERIFY(document.load_string(xml.toUtf8().constData()));
    QVERIFY(m_receiver.setDpiConfig(document.child("dpi"))); // -1 from the receiver is non-zero
    MouseConfig expected = defaults();
    // Stages not listed in the row keep their defaults.
    expected.currentDpiStage = current;
    expected.dpiStageCount = count;
    for (int j = 0; j < stages.size() / 2; ++j) {
        expected.dpi[j].x = stages.at(2 * j);
        expected.dpi[j].y = stages.at(2 * j + 1);
    }
    QCOMPARE(bytesOf(m_ms->config).toHex(), bytesOf(expected).toHex());
    m_ms->setConfigResult = 0;
    // A SetConfig answer of 0 makes setDpiConfig fail.
    QVERIFY(!m_receiver.setDpiConfig(document.child("dpi")));
}

void DeviceBindingsTest::receiverWithoutSetConfig()
{
    DeviceSettings settings = probeLibraries(&m_sleeper);
    settings.ravelink = QStringLiteral("RavelinkProbeNoConfig");
    ms_handler receiver(settings);
    QVERIFY(receiver.bindLibrary()); // SetConfig is not among the required exports
    pugi::xml_document document;
    document.load_string("<dpi count='1'/>");
    // Every configuration operation fails without SetConfig, while the key matrix still reaches
    // SetKeyMatrix.
    QVERIFY(!receiver.setDpiConfig(document.child("dpi")));
    QVERIFY(!receiver.setStaticColour(2, 4, 4, 4, 1, 2, 3));
    QVERIFY(!receiver.setLightMode(2, 4));
    QVERIFY(receiver.setKeyMatrix(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
}

void DeviceBindingsTest::receiverWithoutSetKeyMatrix()
{
    // A required export missing: the receiver is not initialised and nothing
    // is called; the exports that are there still serve their operations.
    DeviceSettings settings = probeLibraries(&m_sleeper);
    settings.ravelink = QStringLiteral("RavelinkProbeNoKeyMatrix");
    ms_handler receiver(settings);
    // A separately named library file has its own state block, apart from m_ms.
    RavelinkProbeState *state =
        probeState<RavelinkProbeState, RavelinkProbeState_t>("RavelinkProbeNoKeyMatrix");
    QVERIFY(state && state != m_ms);
    // Binding fails, and init() then calls neither SetHardwareInfo nor InitDevice.
    QVERIFY(!receiver.bindLibrary());
    QVERIFY(!receiver.init());
    QCOMPARE(state->setHardwareInfoCalls, 0);
    QCOMPARE(state->initCalls, 0);
    QVERIFY(!receiver.setKeyMatrix(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    // A refused key-matrix call does not pause either.
    QVERIFY(m_sleeper.pauses.empty());
    // setLightMode still reaches SetConfig even though binding failed.
    QVERIFY(receiver.setLightMode(2, 4));
    QCOMPARE(state->setConfigCalls, 1);
}

void DeviceBindingsTest::receiverInit()
{
    QVERIFY(m_receiver.init());
    QCOMPARE(m_ms->setHardwareInfoCalls, 1);
    QCOMPARE(m_ms->vid, quint16(0x258A));
    QCOMPARE(m_ms->pidA, quint16(0x002E));
    QCOMPARE(m_ms->pidB, quint16(0x002F));
    // No psd pointer is passed, and the window handle is 0.
    QCOMPARE(m_ms->extra, 0x3335);
    QVERIFY(!m_ms->psd);
    QCOMPARE(m_ms->window, devlib::WindowHandle(0));
    m_ms->initResult = 0;
    QVERIFY(!m_receiver.init());
    // init() calls the library again even after an earlier success.
    QCOMPARE(m_ms->initCalls, 2);

    // A default-constructed handler is unbound and refuses each operation.
    ms_handler unbound;
    QVERIFY(!unbound.setKeyMatrix(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    QVERIFY(!unbound.setLightMode(2, 4));
}

void DeviceBindingsTest::missingLibraryBesideBoundOne()
{
    // A binding's library is its own setting: a keyboard binding of a name
    // that does not load stays unbound next to the bound stand-in, which
    // keeps serving its calls.
    DeviceSettings settings;
    settings.keyvarn = QStringLiteral("NoSuchKeyvarn");
    settings.ravelink = QStringLiteral("NoSuchRavelink");
    kb_handler missingKeyboard(settings);
    ms_handler missingReceiver(settings);
    QVERIFY(!missingKeyboard.bindLibrary());
    QVERIFY(!missingKeyboard.init());
    QVERIFY(!missingReceiver.init());
    QVERIFY(!missingKeyboard.setKey(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    QCOMPARE(m_kb->setKeyCalls, 0);
    QVERIFY(m_keyboard.setKey(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    QCOMPARE(m_kb->setKeyCalls, 1);
    QCOMPARE(m_kb->initCalls, 0);
    QCOMPARE(m_ms->initCalls, 0);
}

void DeviceBindingsTest::keyboardUninitialisedByItsBinderOnly()
{
    // The keyboard library is shared: a binding that never bound it (the
    // configuration handler's own set, which never scans) must not close
    // the handles of the one that did when it goes.
    { kb_handler bystander(probeLibraries(&m_sleeper)); }
    QCOMPARE(m_kb->unInitCalls, 0);
    {
        kb_handler binder(probeLibraries(&m_sleeper));
        QVERIFY(binder.bindLibrary());
    }
    // The handler that bound the library uninitialises it once on destruction.
    QCOMPARE(m_kb->unInitCalls, 1);
}

void DeviceBindingsTest::functionsReleaseTheirBindings()
{
    // A device function set owns its bindings: they go with it, and each
    // that bound its library uninitialises it once.
    DeviceSettings settings = probeLibraries(&m_sleeper);
    settings.porthaven = QStringLiteral("NoSuchPorthaven");
    {
        // The handlers belong to DeviceFunctions and are destroyed with it at the end of this
        // scope.
        DeviceFunctions functions(std::make_shared<DeviceMap>(), settings);
        QVERIFY(functions.keyboard()->bindLibrary());
        QVERIFY(functions.receiver()->bindLibrary());
        QCOMPARE(m_kb->unInitCalls, 0);
        QCOMPARE(m_ms->unInitCalls, 0);
    }
    QCOMPARE(m_kb->unInitCalls, 1);
    QCOMPARE(m_ms->unInitCalls, 1);
}

QTEST_GUILESS_MAIN(DeviceBindingsTest)
#include "tst_device_bindings.moc"

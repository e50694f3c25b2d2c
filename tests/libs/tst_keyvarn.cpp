// The keyboard library's protocol against the simulated keyboard: the
// report bytes of each read-modify-write of its memory areas (golden, from
// the device's journal), the key codes and key action records, and what it
// does with faults and bad input.
#include "libs/keyvarn/CDrv742RGB.h"
#include "libs/keyvarn/KeyCodes.h"
#include "sim/hid/KeyboardFirmware.h"
#include "tests/support/HidSimSupport.h"

#include <QtTest>

#include <atomic>
#include <thread>

using hidsim::KeyboardFirmware;
using hidsim::SimFault;
using keyvarn_lib::CDrv742RGB;
using keyvarn_lib::KeyCodes;

namespace {

// Two lower-case hex digits, the way the journal prints bytes.
QString hex2(int value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')); }

// The command asking for an area and the data read that answers it.
QStringList areaRead(int op, int address, const QString &content)
{
    // The command goes on cmd carrying op|0x80 and the address. It is answered by a 1032-byte
    // feature read on data: an 8-byte header echoing 06, op|0x80 and the address, then the area's
    // 1024 bytes laid out from content.
    return {QStringLiteral("set cmd 05 %1 %2 00 00 00 00").arg(hex2(op | 0x80), hex2(address)),
            "get data " + report(1032, QStringLiteral("06 %1 %2").arg(hex2(op | 0x80), hex2(address)), 8, content)};
}

// A write-back is one 1032-byte data report: op without 0x80, the address, a zero byte and the
// flag. The tests below use flag 0x40 for key matrix, colour table, LED matrix and macros, and 0
// for the profile.
QString areaWrite(int op, int address, int flag, const QString &content)
{
    return "set data " + report(1032, QStringLiteral("06 %1 %2 00 %3").arg(hex2(op), hex2(address), hex2(flag)), 8,
                                content);
}

QString repeated(const QString &bytes, int times)
{
    // Joins the copies with spaces; trimmed() drops the last space.
    return QString(bytes + QLatin1Char(' ')).repeated(times).trimmed();
}

} // namespace

class KeyvarnTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keyAction_data();
    void keyAction();
    void vkUsageTable_data();
    void vkUsageTable();
    void keyCodes_data();
    void keyCodes();
    void setKey_data();
    void setKey();
    void setKeyByteCount_data();
    void setKeyByteCount();
    void setKeyConvertsEveryEntry();
    void setLed_data();
    void setLed();
    void setLedModeOutOfRange_data();
    void setLedModeOutOfRange();
    void setLedValuesOfAnyInt_data();
    void setLedValuesOfAnyInt();
    void setKeyColor_data();
    void setKeyColor();
    void setMacro();
    void setMacroRefused_data();
    void setMacroRefused();
    void setPassword();
    void findDevice();
    void wrongEcho_data();
    void wrongEcho();
    void shortAndFailedReads_data();
    void shortAndFailedReads();
    void deviceGoneMidOperation();
    void closedInterface_data();
    void closedInterface();
    void operationsNeverInterleave();
    void traceOfTheInterfaceSearch();

private:
    void start();
    void keyboard(const std::function<void(KeyboardFirmware &)> &f);
    template <std::size_t N> void fill(std::array<std::uint8_t, N> KeyboardFirmware::*area, const QString &layout);

    // Recreated in init() for every test, so firmware state and journal never carry over between
    // tests.
    std::unique_ptr<SimDevices> m_sim;
    LogCapture m_capture;
    std::unique_ptr<devlib::DebugLog> m_log;
    // Collects each pause the driver asks for, checked as lists after each operation.
    PauseRecorder m_pauses;
    std::unique_ptr<CDrv742RGB> m_drv;
};

void KeyvarnTest::init()
{
    m_sim = std::make_unique<SimDevices>();
    // Journal lines name the two collections by these labels: COL01 as cmd and COL02 as data.
    m_sim->name("sim/keyboard#VID_05AC&PID_024F&MI_01&COL01", "cmd");
    m_sim->name("sim/keyboard#VID_05AC&PID_024F&MI_01&COL02", "data");
    m_log = std::make_unique<devlib::DebugLog>(m_capture.environment());
    // The driver is given the simulated backend, the log and the pause recorder.
    m_drv = std::make_unique<CDrv742RGB>(m_sim->backend, *m_log, m_pauses);
    // Searches match this vendor and product. findDevice shows that another product id finds
    // nothing.
    m_drv->setHardwareInfo(0x05AC, 0x024F);
}

void KeyvarnTest::cleanup()
{
    // The driver was built from the backend and the log, so it is destroyed before them. The
    // recorder and capture are drained so that pauses and lines never reach the next test, and
    // briefly is reset after operationsNeverInterleave sets it.
    m_drv.reset();
    m_log.reset();
    m_sim.reset();
    m_pauses.take();
    m_pauses.briefly = false;
    m_capture.take();
}

void KeyvarnTest::start()
{
    // A fresh keyboard for every test. initDevice must succeed and leave the journal empty, so
    // later journals hold only the operation under test.
    m_sim->backend.plug(std::make_shared<KeyboardFirmware>());
    QCOMPARE(m_drv->initDevice(0x1234), 1);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void KeyvarnTest::keyboard(const std::function<void(KeyboardFirmware &)> &f)
{
    // The static_cast holds as long as the device named keyboard was plugged by start() as a
    // KeyboardFirmware.
    m_sim->backend.inspect("keyboard", [&](hidsim::SimFirmware &fw) { f(static_cast<KeyboardFirmware &>(fw)); });
}

template <std::size_t N>
void KeyvarnTest::fill(std::array<std::uint8_t, N> KeyboardFirmware::*area, const QString &layout)
{
    // sparseBytes turns a layout such as "0: 83 01; 12: 01 05 27" into N bytes. The member pointer
    // picks which firmware area they replace; the setKeyColor expectations show unlisted bytes as
    // zeros.
    const auto bytes = sparseBytes(int(N), layout);
    keyboard([&](KeyboardFirmware &f) { std::copy(bytes.begin(), bytes.end(), (f.*area).begin()); });
}

void KeyvarnTest::keyAction_data()
{
    QTest::addColumn<int>("vk");
    QTest::addColumn<int>("press");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("bytes"); // the 6 output bytes afterwards (they start as ee)

    // Short form, 2 bytes. The first byte holds the delay (50 = 0x32) with bit 7 set on release
    // (0xb2); the second is the HID usage (A = 04).
    QTest::newRow("A pressed, 50 ms") << 0x41 << 1 << 50 << 6 << 2 << "32 04 ee ee ee ee";
    QTest::newRow("A released, 50 ms") << 0x41 << 0 << 50 << 6 << 2 << "b2 04 ee ee ee ee";
    // A delay of 1, a negative delay, and a long-form remainder of 0 all become 3.
    QTest::newRow("delay 1 becomes 3") << 0x41 << 1 << 1 << 6 << 2 << "03 04 ee ee ee ee";
    QTest::newRow("negative delay becomes 3") << 0x41 << 1 << -5 << 6 << 2 << "03 04 ee ee ee ee";
    QTest::newRow("delay 127, released") << 0x41 << 0 << 127 << 6 << 2 << "ff 04 ee ee ee ee";
    // Above 127 the long form takes 6 bytes: delay mod 100 (34 = 0x22), the usage, 00 03, then the
    // hundreds high byte first (12 = 00 0c). 100000 gives 1000 = 03 e8.
    QTest::newRow("delay 1234: 34 and 12 hundreds") << 0x41 << 1 << 1234 << 6 << 6 << "22 04 00 03 00 0c";
    QTest::newRow("delay 1234 released") << 0x41 << 0 << 1234 << 8 << 6 << "a2 04 00 03 00 0c";
    // 128 gives a remainder of 28 (0x1c) and 1 hundred.
    QTest::newRow("delay 128") << 0x41 << 1 << 128 << 6 << 6 << "1c 04 00 03 00 01";
    QTest::newRow("delay 200: remainder 0 becomes 3") << 0x41 << 1 << 200 << 6 << 6 << "03 04 00 03 00 02";
    QTest::newRow("delay 100000: 1000 hundreds") << 0x1B << 1 << 100000 << 6 << 6 << "03 29 00 03 03 e8";
    QTest::newRow("a VK code not in the table: usage 0") << 0x07 << 1 << 10 << 6 << 2 << "0a 00 ee ee ee ee";
    // Any size under 6 is refused, even where the 2-byte form would fit.
    QTest::newRow("size 5: 0, nothing written") << 0x41 << 1 << 50 << 5 << 0 << "ee ee ee ee ee ee";
}

void KeyvarnTest::keyAction()
{
    QFETCH(int, vk);
    QFETCH(int, press);
    QFETCH(int, delay);
    QFETCH(int, size);
    QFETCH(int, result);
    QFETCH(QString, bytes);
    // Starts as 0xEE so untouched bytes show as ee. Only the first 6 are compared.
    std::vector<std::uint8_t> out(8, 0xEE);
    QCOMPARE(KeyCodes::keyAction(vk, press, delay, out.data(), size), result);
    out.resize(6);
    QCOMPARE(hexText(out), bytes);
    // A null output is refused with 0.
    QCOMPARE(KeyCodes::keyAction(vk, press, delay, nullptr, 6), 0);
}

void KeyvarnTest::vkUsageTable_data()
{
    QTest::addColumn<int>("vk");
    QTest::addColumn<int>("usage");
    QTest::newRow("F1") << 0x70 << 0x3A;
    QTest::newRow("F12") << 0x7B << 0x45;
    QTest::newRow("Z") << 0x5A << 0x1D;
    QTest::newRow("0") << 0x30 << 0x27;
    QTest::newRow("9") << 0x39 << 0x26;
    QTest::newRow("grave") << 0xC0 << 0x35;
    QTest::newRow("up arrow") << 0x26 << 0x52;
    QTest::newRow("numpad 0") << 0x60 << 0x62;
    QTest::newRow("numpad decimal") << 0x6E << 0x63;
    QTest::newRow("right Windows key") << 0x5C << 0xE7;
    QTest::newRow("application key") << 0x5D << 0x65;
    QTest::newRow("0xE2 (first pair)") << 0xE2 << 0x64;
    QTest::newRow("0xFA (last pair)") << 0xFA << 0x20;
    QTest::newRow("not in the table") << 0x07 << 0;
}

void KeyvarnTest::vkUsageTable()
{
    QFETCH(int, vk);
    QFETCH(int, usage);
    QCOMPARE(KeyCodes::vkToHidUsage(vk), usage);
}

void KeyvarnTest::keyCodes_data()
{
    QTest::addColumn<quint32>("entry");
    QTest::addColumn<bool>("written");
    QTest::addColumn<quint32>("value");

    // An entry holds its type in the low byte, modifier bits in the next and the VK code in the
    // third. For type 0 the usage goes to the top byte and the modifiers to the third.
    QTest::newRow("VK A, no modifier: usage 04 in byte 3") << 0x00410000u << true << 0x04000000u;
    QTest::newRow("VK A with Ctrl") << 0x00410100u << true << 0x04010000u;
    QTest::newRow("VK 0xFA") << 0x00FA0200u << true << 0x00000020u;
    // A single modifier bit without a key becomes a modifier usage with 6 in the low byte: bit 1
    // gives E0, bit 8 E3, bit 128 E7. Two bits give 0.
    QTest::newRow("only modifier bit 1") << 0x00000100u << true << 0xE0000006u;
    QTest::newRow("only modifier bit 8") << 0x00000800u << true << 0xE3000006u;
    QTest::newRow("only modifier bit 64") << 0x00004000u << true << 0xE6000006u;
    QTest::newRow("only modifier bit 128: right GUI") << 0x00008000u << true << 0xE7000006u;
    QTest::newRow("two modifier bits, no key: 0") << 0x00000300u << true << 0u;
    // Type 1 media codes map through their own table, with 4 in the low byte; code 41 gives 0.
    QTest::newRow("media 34") << 0x00220001u << true << 0xCD000004u;
    QTest::newRow("media 33") << 0x00210001u << true << 0x83010004u;
    QTest::newRow("media 57") << 0x00390001u << true << 0x2A020004u;
    QTest::newRow("media 41: 0") << 0x00290001u << true << 0u;
    // Type 2 keeps the upper bytes and sets the low byte to 0x10.
    QTest::newRow("host macro entry") << 0x00010002u << true << 0x00010010u;
    // Type 3 buttons 0 to 4 become F0 to F4 with 7 in the low byte. Button 5 returns false.
    QTest::newRow("mouse button 0") << 0x00000003u << true << 0xF0000007u;
    QTest::newRow("mouse button 1") << 0x00000103u << true << 0xF1000007u;
    QTest::newRow("mouse button 4") << 0x00000403u << true << 0xF4000007u;
    QTest::newRow("mouse button 5: refused") << 0x00000503u << false << 0u;
    // An unknown type still writes 0, while an all-zero entry returns false and writes nothing.
    QTest::newRow("another type: 0") << 0x00410009u << true << 0u;
    QTest::newRow("0: left alone") << 0u << false << 0u;
}

void KeyvarnTest::keyCodes()
{
    QFETCH(quint32, entry);
    QFETCH(bool, written);
    QFETCH(quint32, value);
    std::uint32_t out = 0;
    QCOMPARE(KeyCodes::convert(entry, &out), written);
    // out is compared only when convert reports that it wrote.
    if (written)
        QCOMPARE(quint32(out), value);
}

void KeyvarnTest::setKey_data()
{
    QTest::addColumn<QString>("stored");   // the key matrix before
    QTest::addColumn<QList<quint32>>("entries");
    QTest::addColumn<QString>("written");  // the key matrix written
    QTest::addColumn<QStringList>("skipped"); // log lines of entries left alone

    // Three stored keys, so each row can show which of them change.
    const QString stored = "0: 11 11 11 11 22 22 22 22 33 33 33 33";
    // Entry 0 leaves key 0 as read. Key 1 gets A as 0x04000000, laid out low byte first as 00 00
    // 00 04.
    QTest::newRow("A at key 1; the other keys as read")
        << stored << QList<quint32>{0, 0x00410000} << "0: 11 11 11 11 00 00 00 04 33 33 33 33" << QStringList();
    // Key 1's stored bytes have type 2 and fourth byte 5, so media 34 goes to 528 + 4 × 5 = 548
    // and key 1 keeps its bytes.
    QTest::newRow("a key whose entry has type 2 redirects to 528 + 4 x its fourth byte")
        << "4: 02 00 00 05" << QList<quint32>{0, 0x00220001} << "4: 02 00 00 05; 548: 04 00 00 cd" << QStringList();
    // 528 + 4 × 123 = 1020, the last 4-byte slot below 1024.
    QTest::newRow("redirect 123: the matrix's last entry")
        << "0: 02 00 00 7b" << QList<quint32>{0x00410000} << "0: 02 00 00 7b; 1020: 00 00 00 04" << QStringList();
    // 528 + 4 × 124 = 1024 is past the matrix. Keys 0 and 1 are skipped with a log line each, and
    // key 2 gets B (05) unredirected.
    QTest::newRow("redirect 124 would pass the matrix: skipped")
        << "0: 02 00 00 7c; 4: 02 00 00 ff" << QList<quint32>{0x00410000, 0x00410000, 0x00420000}
        << "0: 02 00 00 7c; 4: 02 00 00 ff; 8: 00 00 00 05"
        << QStringList{"RVDLL  SetKey: redirect 124 of key 0 is past the matrix",
                       "RVDLL  SetKey: redirect 255 of key 1 is past the matrix"};
    // Key 0 keeps 11 11 11 11 and logs the refusal; key 1 gets button 2 as 07 00 00 f2.
    QTest::newRow("mouse button 5 refused: the key keeps its entry")
        << stored << QList<quint32>{0x00000503, 0x00000203} << "0: 11 11 11 11 07 00 00 f2 33 33 33 33"
        << QStringList{"RVDLL  SetKey: key 0 cannot take 0x00000503"};
}

void KeyvarnTest::setKey()
{
    QFETCH(QString, stored);
    QFETCH(QList<quint32>, entries);
    QFETCH(QString, written);
    QFETCH(QStringList, skipped);
    start();
    // Debug output makes the skip lines checked at the end appear.
    m_log->setDebug(1);
    fill(&KeyboardFirmware::keyMatrix, stored);
    // 132 entries of 4 bytes are the 528 bytes passed below; unused entries stay 0.
    std::uint32_t keys[132] = {};
    for (int i = 0; i < entries.size(); ++i)
        keys[i] = entries[i];
    QCOMPARE(m_drv->setKey(keys, 528), 1);
    // One read-modify-write of the key matrix area at address 0xd4.
    QCOMPARE(m_sim->takeJournal(), areaRead(0x04, 0xD4, stored) << areaWrite(0x04, 0xD4, 0x40, written));
    QCOMPARE(m_pauses.take(), (std::vector<int>{20, 20, 30}));
    QCOMPARE(m_capture.take().filter("SetKey: "), skipped);
}

void KeyvarnTest::setKeyByteCount_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("pointer");
    // 527, 1025 and -1 lie outside the 528 and 1024 that setKey accepts here. These rows and the
    // null array all return 0 before any exchange.
    QTest::newRow("527") << 527 << true;
    QTest::newRow("1025") << 1025 << true;
    QTest::newRow("-1") << -1 << true;
    QTest::newRow("null array") << 528 << false;
}

void KeyvarnTest::setKeyByteCount()
{
    QFETCH(int, bytes);
    QFETCH(bool, pointer);
    start();
    std::uint32_t keys[256] = {0x00410000};
    QCOMPARE(m_drv->setKey(pointer ? keys : nullptr, bytes), 0);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void KeyvarnTest::setKeyConvertsEveryEntry()
{
    start();
    std::uint32_t keys[256];
    std::fill(std::begin(keys), std::end(keys), 0x00410000u);
    QCOMPARE(m_drv->setKey(keys, 528), 1);
    // 528 bytes convert 132 entries; the rest of the matrix is written from what was read.
    QCOMPARE(m_sim->takeJournal().last(), areaWrite(0x04, 0xD4, 0x40, "0: " + repeated("00 00 00 04", 132)));
    // The whole kilobyte: entries 132..255 write the matrix's upper entries.
    QCOMPARE(m_drv->setKey(keys, 1024), 1);
    QCOMPARE(m_sim->takeJournal().last(), areaWrite(0x04, 0xD4, 0x40, "0: " + repeated("00 00 00 04", 256)));
}

void KeyvarnTest::setLed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("colour");
    QTest::addColumn<QString>("table");  // the colour table before
    QTest::addColumn<QString>("profile"); // the profile written
    QTest::addColumn<QString>("written"); // the colour table written; empty: not written

    const QString profile = "0: 83 01; 12: 01 05 27; 28: aa bb";
    // Mode 3 puts 03 at byte 13, and at 28 + 2 × 3 = 34 puts 07 and 53 (high 5, low 3). The colour
    // goes to the 21-byte row 3 × 21 = 63, low byte first: 22 33 11.
    QTest::newRow("mode 3, a new colour: profile and table")
        << 3 << 0x00113322u << "63: 01 02 03; 66: 09" << "1: 01; 13: 03 27; 28: aa bb; 34: 07 53"
        << "63: 22 33 11; 66: 09";
    // Flag 0 gives 00 at byte 28. f2 holds the low nibbles of high 0x1f and low 0x12, and white
    // goes to row 0.
    QTest::newRow("mode 0, flag off, values cut to 8 bits")
        << 0 << 0x00FFFFFFu << "" << "1: 01; 13: 00 27; 28: 00 f2"
        << "0: ff ff ff";
    // Row 19 × 21 = 399 already begins with 01 02 03, colour 0x030201 low byte first, so the table
    // is read but not written. The pair at 66 gets 07 53.
    QTest::newRow("the colour already in the table: only the profile")
        << 19 << 0x00030201u << "399: 01 02 03" << "1: 01; 13: 13 27; 28: aa bb; 66: 07 53" << "";
}

void KeyvarnTest::setLed()
{
    QFETCH(int, mode);
    QFETCH(quint32, colour);
    QFETCH(QString, table);
    QFETCH(QString, profile);
    QFETCH(QString, written);
    start();
    const QString storedProfile = "0: 83 01; 12: 01 05 27; 28: aa bb";
    fill(&KeyboardFirmware::profile, storedProfile);
    fill(&KeyboardFirmware::colourTable, table);
    // Mode 0 uses values above 15 to show that only their low nibbles are kept.
    const int high = mode == 0 ? 0x1F : 5;
    const int low = mode == 0 ? 0x12 : 3;
    QCOMPARE(m_drv->setLed(mode, low, high, mode == 0 ? 0 : 1, colour), 1);
    // The profile read-modify-write at 0xb6, then the colour table read at 0xb8. The table is
    // written back only when the colour is new.
    QStringList expected = areaRead(0x03, 0xB6, storedProfile);
    expected << areaWrite(0x03, 0xB6, 0x00, profile) << areaRead(0x08, 0xB8, table);
    if (!written.isEmpty())
        expected << areaWrite(0x08, 0xB8, 0x40, written);
    QCOMPARE(m_sim->takeJournal(), expected);
    QCOMPARE(m_pauses.take(), written.isEmpty() ? (std::vector<int>{20, 30, 30, 20})
                                                : (std::vector<int>{20, 30, 30, 20, 30}));
}

void KeyvarnTest::setLedModeOutOfRange_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("20") << 20;
    QTest::newRow("-1") << -1;
    QTest::newRow("1000") << 1000;
}

void KeyvarnTest::setLedModeOutOfRange()
{
    QFETCH(int, mode);
    start();
    // Its profile entry and table row would lie past their areas: refused
    // before any exchange.
    QCOMPARE(m_drv->setLed(mode, 1, 1, 1, 0x010203), 0);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void KeyvarnTest::setLedValuesOfAnyInt_data()
{
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<QString>("entry"); // profile byte 29 + 2 * mode

    // The entry byte is high's low nibble over low's: 5 and 3 give 53. -1 and INT_MAX both end in
    // f, and INT_MIN ends in 0.
    QTest::newRow("low 3, high 5") << 3 << 5 << "53";
    QTest::newRow("high -1: its low nibble") << 3 << -1 << "f3";
    QTest::newRow("high 2147483647: its low nibble") << 3 << 2147483647 << "f3";
    QTest::newRow("high -2147483648: 0") << 3 << int(0x80000000u) << "03";
    QTest::newRow("low -1: its low nibble") << -1 << 2 << "2f";
}

void KeyvarnTest::setLedValuesOfAnyInt()
{
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QString, entry);
    start();
    fill(&KeyboardFirmware::profile, "0: 83 01; 12: 01 05 27; 28: aa bb");
    // Colour 0, as the table holds it: only the profile is written.
    QCOMPARE(m_drv->setLed(1, low, high, 0, 0), 1);
    const QStringList journal = m_sim->takeJournal();
    // Entry 2 of the journal is the profile write: mode 1 with flag 0 puts 00 at byte 30 and the
    // entry at 31, after aa bb.
    QCOMPARE(journal.value(2), areaWrite(0x03, 0xB6, 0x00, "1: 01; 13: 01 27; 28: aa bb 00 " + entry));
}

void KeyvarnTest::setKeyColor_data()
{
    QTest::addColumn<int>("layer");
    QTest::addColumn<int>("half");  // the matrix half that holds the layer
    QTest::addColumn<int>("offset"); // the layer's B plane within that half

    // Each layer takes 378 bytes, three planes of 126 ordered B, G, R. The 2048-byte matrix is
    // read and written as two 1024-byte halves at 0xbc and 0xc0.
    QTest::newRow("layer 0") << 0 << 0 << 0;
    // Layer 2 runs from 2 × 378 = 756 to 1133, crossing 1024.
    QTest::newRow("layer 2 spans both halves") << 2 << 0 << 756;
    // 4 × 378 = 1512, which is byte 488 of the upper half.
    QTest::newRow("layer 4: bytes 1,512..1,889") << 4 << 1 << 488;
}

void KeyvarnTest::setKeyColor()
{
    QFETCH(int, layer);
    QFETCH(int, half);
    QFETCH(int, offset);
    start();
    fill(&KeyboardFirmware::profile, "0: 83; 12: 00 05 21");
    // Marks the first and last bytes so the expected writes show that both halves keep what was
    // read.
    fill(&KeyboardFirmware::ledMatrix, "0: 77; 2047: 77");
    std::vector<std::uint8_t> r(126, 0xA1), g(126, 0xB2), b(126, 0xC3);
    QCOMPARE(m_drv->setKeyColor(layer, r.data(), g.data(), b.data()), 1);

    std::vector<std::uint8_t> matrix(2048, 0);
    matrix[0] = matrix[2047] = 0x77;
    std::fill_n(matrix.begin() + 378 * layer, 126, 0xC3);
    std::fill_n(matrix.begin() + 378 * layer + 126, 126, 0xB2);
    std::fill_n(matrix.begin() + 378 * layer + 252, 126, 0xA1);
    const QString lower = "0: " + hexText({matrix.begin(), matrix.begin() + 1024});
    const QString upper = "0: " + hexText({matrix.begin() + 1024, matrix.end()});
    QStringList expected = areaRead(0x03, 0xB6, "0: 83; 12: 00 05 21");
    // The profile write sets byte 12 to 01 and byte 14 to 0x20 + layer. Both halves are read and
    // then both written, whatever the layer.
    expected << areaWrite(0x03, 0xB6, 0, "12: 01 05 " + hex2(0x20 + layer)) << areaRead(0x09, 0xBC, "0: 77")
             << areaRead(0x09, 0xC0, "1023: 77") << areaWrite(0x09, 0xBC, 0x40, lower)
             << areaWrite(0x09, 0xC0, 0x40, upper);
    QCOMPARE(m_sim->takeJournal(), expected);
    // Spot-checks the first B byte at the half and offset each row names.
    QCOMPARE(int(matrix[std::size_t(1024 * half + offset)]), 0xC3);
    QCOMPARE(m_pauses.take(), (std::vector<int>{20, 20, 30, 30, 20, 20, 20, 30, 30}));

    // Layer 5, or a missing plane: refused before any exchange.
    QCOMPARE(m_drv->setKeyColor(5, r.data(), g.data(), b.data()), 0);
    QCOMPARE(m_drv->setKeyColor(-1, r.data(), g.data(), b.data()), 0);
    QCOMPARE(m_drv->setKeyColor(1, r.data(), nullptr, b.data()), 0);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void KeyvarnTest::setMacro()
{
    start();
    std::vector<std::uint8_t> block(4096 + 64, 0xEE); // guard bytes after the block
    for (int chunk = 0; chunk < 4; ++chunk)
        std::fill_n(block.begin() + 1024 * chunk, 1024, std::uint8_t(chunk + 1));
    // 4096 bytes go out as four 1024-byte writes at 0xdc, 0xe0, 0xe4 and 0xe8, with no area read
    // first.
    QCOMPARE(m_drv->setMacro(block.data(), 4096), 1);
    QStringList expected;
    const int addresses[] = {0xDC, 0xE0, 0xE4, 0xE8};
    for (int chunk = 0; chunk < 4; ++chunk)
        expected << areaWrite(0x05, addresses[chunk], 0x40, "0: " + repeated(hex2(chunk + 1), 1024));
    QCOMPARE(m_sim->takeJournal(), expected);
    // Three pauses for four writes.
    QCOMPARE(m_pauses.take(), (std::vector<int>{30, 30, 30}));
    keyboard([](KeyboardFirmware &f) {
        QCOMPARE(int(f.macros[0]), 1);
        QCOMPARE(int(f.macros[4095]), 4);
    });
}

void KeyvarnTest::setMacroRefused_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("pointer");
    // Only exactly 4096 bytes with a block pointer are taken.
    QTest::newRow("4095") << 4095 << true;
    QTest::newRow("4097") << 4097 << true;
    QTest::newRow("null block") << 4096 << false;
}

void KeyvarnTest::setMacroRefused()
{
    QFETCH(int, size);
    QFETCH(bool, pointer);
    start();
    std::vector<std::uint8_t> block(8192, 1);
    QCOMPARE(m_drv->setMacro(pointer ? block.data() : nullptr, size), 0);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void KeyvarnTest::setPassword()
{
    start();
    const std::uint32_t value = 0x44332211;
    QCOMPARE(m_drv->setPassword(&value), 1);
    // One command on cmd: 05 01, then the value low byte first, with no data exchange.
    QCOMPARE(m_sim->takeJournal(), QStringList{"set cmd 05 01 11 22 33 44 00 00 00"});
    QCOMPARE(m_drv->setPassword(nullptr), 0);
    // The refused null call left the first password in place.
    keyboard([](KeyboardFirmware &f) { QCOMPARE(hexText({f.password.begin(), f.password.end()}), QString("11 22 33 44")); });
}

void KeyvarnTest::findDevice()
{
    // Nothing is plugged yet.
    QCOMPARE(m_drv->initDevice(0), 0); // no keyboard
    m_sim->backend.plug(hidsim::SimulatedHidBackend::makeFirmware("receiver"));
    // A receiver carries another vendor and product, so the search still fails.
    QCOMPARE(m_drv->initDevice(0), 0);
    start();
    QVERIFY(m_drv->isOpen());
    m_drv->unInitDevice();
    QVERIFY(!m_drv->isOpen());
    // unInitDevice releases every handle the backend counts.
    QCOMPARE(m_sim->backend.openHandles(), 0L);
    QCOMPARE(m_drv->setLed(1, 1, 1, 1, 0), 0); // closed: fails in its first exchange
    QVERIFY(m_sim->takeJournal().isEmpty());
    // The exchange's three tries, with two pauses of 100 between them.
    QCOMPARE(m_pauses.take(), (std::vector<int>{100, 100}));
    // Another product id finds nothing.
    m_drv->setHardwareInfo(0x05AC, 0x0250);
    QCOMPARE(m_drv->initDevice(0), 0);
}

void KeyvarnTest::wrongEcho_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");  // which reply is corrupted
    QTest::addColumn<int>("skip");      // data reads let through first
    QTest::addColumn<int>("reads");     // area reads in the journal

    // skip counts the data reads let through. reads = skip + 1 shows that a wrong echo is not read
    // again.
    QTest::newRow("profile read of SetLED") << "led" << "COL02" << 0 << 1;
    QTest::newRow("colour table read of SetLED") << "led" << "COL02" << 1 << 2;
    QTest::newRow("key matrix read of SetKey") << "key" << "COL02" << 0 << 1;
    QTest::newRow("upper LED matrix read of SetKeyColor") << "colour" << "COL02" << 2 << 3;
}

void KeyvarnTest::wrongEcho()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(int, skip);
    QFETCH(int, reads);
    start();
    SimFault corrupt;
    corrupt.action = SimFault::Action::Corrupt;
    corrupt.exchange = SimFault::Exchange::GetFeature;
    corrupt.pathContains = path.toStdString();
    corrupt.skip = skip;
    corrupt.index = 1; // the echo byte
    // 0x81 matches none of the echoes these operations expect (0x83, 0x84, 0x88, 0x89).
    corrupt.value = 0x81;
    m_sim->backend.inject("keyboard", corrupt);
    std::uint32_t keys[132] = {0x00410000};
    std::vector<std::uint8_t> plane(126, 1);
    int result = -1;
    if (operation == "led")
        result = m_drv->setLed(2, 1, 1, 1, 0x123456);
    else if (operation == "key")
        result = m_drv->setKey(keys, 528);
    else
        result = m_drv->setKeyColor(1, plane.data(), plane.data(), plane.data());
    QCOMPARE(result, 0);
    const QStringList journal = m_sim->takeJournal();
    QCOMPARE(journal.filter(QRegularExpression("^get data")).size(), reads);
    // Nothing read from the wrong area is written back.
    for (const QString &line : journal.filter(QRegularExpression("^set data")))
        QVERIFY2(line.startsWith("set data 06 03 b6"), qPrintable(line.left(40)));
}

void KeyvarnTest::shortAndFailedReads_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("reads");

    // A short reply is read again, up to three reads in all. One short reply followed by a full
    // one succeeds with two reads and the write.
    QTest::newRow("short reply three times: 0") << int(SimFault::Action::Short) << 3 << 0 << 3;
    QTest::newRow("short reply once: read again") << int(SimFault::Action::Short) << 1 << 1 << 2;
    QTest::newRow("failed read three times: 0") << int(SimFault::Action::Fail) << 3 << 0 << 3;
}

void KeyvarnTest::shortAndFailedReads()
{
    QFETCH(int, action);
    QFETCH(int, times);
    QFETCH(int, result);
    QFETCH(int, reads);
    start();
    SimFault fault;
    fault.action = SimFault::Action(action);
    fault.exchange = SimFault::Exchange::GetFeature;
    fault.times = times;
    fault.length = 100; // the key matrix needs 8 + 1,024
    m_sim->backend.inject("keyboard", fault);
    std::uint32_t keys[132] = {0x00410000};
    QCOMPARE(m_drv->setKey(keys, 528), result);
    const QStringList journal = m_sim->takeJournal();
    QCOMPARE(journal.filter(QRegularExpression("^get data")).size(), reads);
    // One write on success, none after the third failed read.
    QCOMPARE(journal.filter(QRegularExpression("^set data")).size(), result);
    QVERIFY(m_drv->isOpen()); // no handle is closed for these
}

void KeyvarnTest::deviceGoneMidOperation()
{
    start();
    SimFault unplug;
    unplug.action = SimFault::Action::Unplug;
    // The first set-feature on data is setLed's profile write.
    unplug.exchange = SimFault::Exchange::SetFeature;
    unplug.pathContains = "COL02";
    m_sim->backend.inject("keyboard", unplug);
    QCOMPARE(m_drv->setLed(1, 2, 3, 1, 0x010203), 0);
    QVERIFY(m_drv->plugOut());
    QVERIFY(!m_drv->isOpen()); // both handles closed
    QCOMPARE(m_sim->backend.openHandles(), 0L);
    // Three ENODEV entries and the two pauses of 100 match the exchange's three tries; a lost
    // device closes both handles.
    QCOMPARE(m_sim->takeJournal().filter(QRegularExpression("ENODEV")).size(), 3);
    QCOMPARE(m_pauses.take(), (std::vector<int>{20, 30, 100, 100}));
    // Later calls fail in their first exchange, which reaches no device;
    // the next search finds nothing.
    QCOMPARE(m_drv->setMacro(std::vector<std::uint8_t>(4096).data(), 4096), 0);
    QCOMPARE(m_pauses.take(), (std::vector<int>{100, 100}));
    QCOMPARE(m_drv->initDevice(0), 0);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void KeyvarnTest::closedInterface_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<std::vector<int>>("pauses");
    QTest::addColumn<QString>("failure"); // the operation's own line after the exchange's

    // SetLED's first exchange comes without a pause, while SetKeyColor and SetKey each take a
    // pause of 20 before theirs.
    QTest::newRow("SetLED: the profile's command") << "led" << std::vector<int>{100, 100} << "SetLED: GetProfile failed";
    QTest::newRow("SetKeyColor: the profile's command, after its first pause")
        << "colour" << std::vector<int>{20, 100, 100} << "SetKeyColor: GetProfile failed";
    QTest::newRow("SetKey: the key matrix's command, after its first pause")
        << "key" << std::vector<int>{20, 100, 100} << "SetKey: GetKeyMatrix failed";
    QTest::newRow("SetMacro: the first chunk") << "macro" << std::vector<int>{100, 100}
                                               << "SetMacro: write err, nAddr=0xdc";
    // SetPassword adds no line of its own.
    QTest::newRow("SetPassword: its command") << "password" << std::vector<int>{100, 100} << "";
}

// Closed interfaces (never opened, or closed by UnInitDevice): each
// operation fails in its first exchange, with the exchange's three tries
// and its error line, and reaches no device.
void KeyvarnTest::closedInterface()
{
    QFETCH(QString, operation);
    QFETCH(std::vector<int>, pauses);
    QFETCH(QString, failure);
    start();
    m_drv->unInitDevice();
    m_log->setDebug(1);
    // Drains earlier lines so that only this call's lines are filtered below.
    m_capture.take();
    std::uint32_t keys[132] = {0x00410000};
    std::vector<std::uint8_t> plane(126, 1), macro(4096, 1);
    const std::uint32_t password = 0x44332211;
    int result = -1;
    if (operation == "led")
        result = m_drv->setLed(2, 1, 1, 1, 0x123456);
    else if (operation == "colour")
        result = m_drv->setKeyColor(1, plane.data(), plane.data(), plane.data());
    else if (operation == "key")
        result = m_drv->setKey(keys, 528);
    else if (operation == "macro")
        result = m_drv->setMacro(macro.data(), 4096);
    else
        result = m_drv->setPassword(&password);
    QCOMPARE(result, 0);
    QVERIFY(m_sim->takeJournal().isEmpty());
    QCOMPARE(m_pauses.take(), pauses);
    QStringList lines = m_capture.take().filter(QRegularExpression("err|failed"));
    // Every case first logs the exchange's failure, with code 9.
    QStringList expected{"RVDLL  CDrv742RGB::SendCommand err=9"};
    if (!failure.isEmpty())
        expected << "RVDLL  " + failure;
    QCOMPARE(lines, expected);
}

void KeyvarnTest::operationsNeverInterleave()
{
    start();
    // Each setLed round takes 6 exchanges, since colours 1 and 2 alternate and force a table
    // write; each setKey round takes 3.
    constexpr int kRounds = 20;
    std::atomic<bool> go{false};
    m_pauses.briefly = true; // room for the other thread in every pause
    auto worker = [&](int kind) {
        // Both workers spin until go, so they start together.
        while (!go.load()) {
        }
        std::uint32_t keys[132] = {0x00410000};
        for (int i = 0; i < kRounds; ++i) {
            if (kind == 0)
                m_drv->setLed(1, 1, 1, 1, std::uint32_t(i % 2 + 1)); // the table is written every time
            else
                m_drv->setKey(keys, 528);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    go = true;
    a.join();
    b.join();
    const QStringList journal = m_sim->takeJournal();
    // 20 × (6 + 3) = 180 lines.
    QCOMPARE(journal.size(), kRounds * (6 + 3));
    // Walks the journal one operation at a time. A profile command must be followed by setLed's
    // other five lines, and anything else must start setKey's three. So no exchange of one
    // operation falls inside the other's.
    for (int i = 0; i < journal.size();) {
        if (journal[i].startsWith("set cmd 05 83 b6")) {
            for (const char *next : {"get data 06 83 b6", "set data 06 03 b6", "set cmd 05 88 b8", "get data 06 88 b8",
                                     "set data 06 08 b8"})
                QVERIFY2(journal[++i].startsWith(next), qPrintable(journal[i].left(20)));
        } else {
            QVERIFY2(journal[i].startsWith("set cmd 05 84 d4"), qPrintable(journal[i].left(20)));
            QVERIFY(journal[++i].startsWith("get data 06 84 d4"));
            QVERIFY(journal[++i].startsWith("set data 06 04 d4"));
        }
        ++i;
    }
}

void KeyvarnTest::traceOfTheInterfaceSearch()
{
    m_sim->backend.plug(std::make_shared<KeyboardFirmware>());
    m_log->setDebug(1);
    m_capture.take();
    QCOMPARE(m_drv->initDevice(0), 1);
    const QStringList lines = m_capture.take();
    // The data interface's search is traced (every path, bare; its open and
    // its capabilities); the command interface's is not.
    QCOMPARE(lines.mid(0, 5),
             (QStringList{"RVDLL  CDrv742RGB::ClearHandle", "RVDLL  CDrv742RGB: looking for VID_05AC&PID_024F",
                          "sim/keyboard#VID_05AC&PID_024F&MI_00",
                          "RVDLL  0x1 = CreateFile:(sim/keyboard#VID_05AC&PID_024F&MI_00, dwDesiredAccess=0x0, "
                          "dwShareMode=0x3, 0, OPEN_EXISTING, 0x40000000, 0)",
                          "RVDLL      UsagePage=0x1, Usage=0x6, InputLength=9, OutputLength=2, FeatureLength=0"}));
    // Three capability lines: the MI_00 keyboard's and two more, one of them the collection with
    // the 6-byte feature report.
    QCOMPARE(lines.filter("UsagePage=").size(), 3);
    QVERIFY(lines.contains("RVDLL      UsagePage=0xff00, Usage=0x1, InputLength=0, OutputLength=0, FeatureLength=6"));
    // The search ends by logging both handles it kept.
    QCOMPARE(lines.last(), QStringLiteral("RVDLL  m_hDevice=0x3, m_hCmd=0x5"));
}

QTEST_GUILESS_MAIN(KeyvarnTest)
#include "tst_keyvarn.moc"

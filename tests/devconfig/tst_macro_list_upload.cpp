/*
 * Runs JSON arrays of macro texts through writeMacroArray and compares what the simulated device
 * records against a journal built by hand. The expected bytes come from area(): a 400-byte
 * directory of two-byte offsets, then the macros, each an eight-byte header holding its step count
 * followed by four-byte records, then zero padding to a multiple of 64 and an end frame. sent()
 * turns those bytes into the expected transaction lines. initTestCase lists one device and loads
 * both drivers once, and init resets the simulator's devices and empties its journal before each
 * row.
 */
#include "tests/support/DebugMessages.h"
#include "tests/support/HfdJournal.h"
#include "tests/support/SimPorthaven.h"

#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceMap.h"

#include <QLoggingCategory>
#include <QtTest>

// Golden tests of the macro list upload: the page's macro array goes in,
// the simulated Porthaven's journal (with the pauses written into it) comes
// out.
using namespace HfdJournal;

namespace {

// Each value is cut to a char, so only 0..255 mean what they read.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// A macro: its header (n, low byte first, then six bytes 0) and records.
QByteArray macro(int steps, const QByteArray &records = QByteArray())
{
    // Example: 300 steps gives 2c 01 as the count's low and high bytes. steps >> 8 only fits one
    // byte below 65,536.
    return bytes({steps & 0xff, steps >> 8, 0, 0, 0, 0, 0, 0}) + records;
}

QByteArray repeated(const QByteArray &record, int times)
{
    QByteArray result;
    for (int i = 0; i < times; ++i)
        result += record;
    return result;
}

// The area: the directory with the given offsets, the macros, 0 up to a
// multiple of 64, the end frame.
QByteArray area(const QList<int> &offsets, const QByteArray &macros)
{
    // The directory is 400 bytes with four bytes per entry, room for 100 offsets. Only each
    // entry's low two bytes are set: offset 400 is stored as 90 01.
    QByteArray result(400, '\0');
    for (int k = 0; k < offsets.size(); ++k) {
        result[4 * k] = char(offsets.at(k) & 0xff);
        result[4 * k + 1] = char(offsets.at(k) >> 8);
    }
    result += macros;
    // The outer % 64 adds nothing when the size is already a multiple. 420 gets 28 zero bytes to
    // reach 448, and 400 alone gets 48.
    result += QByteArray((64 - result.size() % 64) % 64, '\0');
    // The end frame is one more 64-byte frame: 62 zero bytes, then aa 55.
    result += QByteArray(62, '\0') + bytes({0xaa, 0x55});
    return result;
}

QStringList sent(const QByteArray &bytes)
{
    // The expected journal lines of one macroList transaction starting at 0x00.
    return transaction(macroList(), 0x00, bytes);
}

// The content is inserted unescaped, so it must hold no quote or backslash.
QString list(const QStringList &contents)
{
    QStringList elements;
    for (const QString &content : contents)
        elements << QStringLiteral("{\"content\":\"%1\"}").arg(content);
    return QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Press records end in b0 and release records in 30, with the key code in the third byte. delay()
// puts its 16-bit value first, low byte leading, and 50 last.
const QByteArray kPressA = bytes({0, 0, 0x04, 0xb0});
const QByteArray kReleaseA = bytes({0, 0, 0x04, 0x30});
const QByteArray kPressB = bytes({0, 0, 0x05, 0xb0});
const QByteArray kReleaseB = bytes({0, 0, 0x05, 0x30});
QByteArray delay(int ms) { return bytes({ms & 0xff, ms >> 8, 0, 0x50}); }

const QString kThreeSteps = QStringLiteral("键盘按下(A)延迟(50)键盘弹起(A)");

// Drops the "wait " lines, the pauses the journal records, leaving only device traffic.
QStringList withoutWaits(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("wait ")))
            result << line;
    }
    return result;
}

} // namespace

class TestMacroListUpload : public QObject
{
    Q_OBJECT

    SimPorthaven m_sim;
    // Shared with the handler, which finds the listed device through it.
    std::shared_ptr<DeviceMap> m_map = std::make_shared<DeviceMap>();
    JournalSleeper m_sleeper;
    std::unique_ptr<device_data_handler> m_handler;

private slots:
    void initTestCase();
    void init();
    void upload_data();
    void upload();
    void refused_data();
    void refused();
    void deviceNotListed();
    void largestList();
    void stepNamesInTheDebugStream_data();
    void stepNamesInTheDebugStream();
};

void TestMacroListUpload::initTestCase()
{
    // One debug line per step name: thousands in the large rows.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    DeviceRecords records;
    records.insert(kListedKey, QJsonObject{{"DevicePath", kPath}});
    m_map->replace(records);
    device_data_handler::Settings settings;
    settings.sleeper = &m_sleeper;
    // The handler is created only after the map and the sleeper are ready, so its pauses land in
    // the journal.
    m_handler = std::make_unique<device_data_handler>(nullptr, m_map, std::move(settings));
    m_handler->loadDriver(QStringLiteral(":/drive/D2.0"));
    // Both drivers are loaded. The expected key codes are those of D4.0, as the rows' names say.
    m_handler->loadDriver(QStringLiteral(":/drive/D4.0"));
}

void TestMacroListUpload::init()
{
    m_sim.setDevices(QJsonArray{QJsonObject{{"path", kPath}}});
    m_sim.takeJournal();
}

void TestMacroListUpload::upload_data()
{
    QTest::addColumn<QString>("ver");
    QTest::addColumn<QString>("macroArr");
    QTest::addColumn<QStringList>("journal");

    QTest::newRow("empty array: entry 0 is 400, 48 bytes of padding, eight frames")
        << "0C458075" << "[]" << sent(area({400}, {}));
    QTest::newRow("three steps with the D4.0 codes: 420 bytes padded to 448")
        << "0C458075" << list({kThreeSteps})
        << sent(area({400}, macro(3, kPressA + delay(50) + kReleaseA)));
    // Offsets traced: the first macro is 8 + 3*4 = 20 bytes, so the second starts at 420. The
    // second is 8 + 5*4 = 28 bytes, so the third starts at 448.
    QTest::newRow("macros of 3 and 5 steps and a third: offsets 400, 420, 448")
        << "0C458075"
        << list({kThreeSteps, QStringLiteral("键盘按下(A)键盘弹起(A)键盘按下(B)键盘弹起(B)延迟(10)"),
                 QStringLiteral("延迟(1)")})
        << sent(area({400, 420, 448}, macro(3, kPressA + delay(50) + kReleaseA) +
                                            macro(5, kPressA + kReleaseA + kPressB + kReleaseB + delay(10)) +
                                            macro(1, delay(1))));
    QTest::newRow("a delay of 300: 2c 01")
        << "0C458075" << list({QStringLiteral("延迟(300)")}) << sent(area({400}, macro(1, delay(300))));
    QTest::newRow("300 steps: header 2c 01")
        << "0C458075" << list({QStringLiteral("延迟(7)").repeated(300)})
        << sent(area({400}, macro(300, repeated(delay(7), 300))));
    // The malformed delay and the other kind of step add no record, so the header counts 2, not 4.
    QTest::newRow("pieces that add no record are not counted")
        << "0C458075" << list({QStringLiteral("键盘按下(A)延迟)(5)鼠标按下(左键)键盘弹起(A)")})
        << sent(area({400}, macro(2, kPressA + kReleaseA)));
    QTest::newRow("names and values are trimmed")
        << "0C458075" << list({QStringLiteral(" 键盘按下 ( A ) 延迟(  8 )")})
        << sent(area({400}, macro(2, kPressA + delay(8))));
    QTest::newRow("only the steps before the first colon")
        << "0C458075" << list({QStringLiteral("键盘按下(A):延迟(5)键盘弹起(A)")})
        << sent(area({400}, macro(1, kPressA)));
    // A leading colon cuts off everything, leaving a header with count 0.
    QTest::newRow("steps after a leading colon are not steps")
        << "0C458075" << list({QStringLiteral(":延迟(5)")}) << sent(area({400}, macro(0)));
    QTest::newRow("Ver in lower case") << "0c458075" << list({kThreeSteps})
                                       << sent(area({400}, macro(3, kPressA + delay(50) + kReleaseA)));
    QTest::newRow("key without a Driver row: code 00")
        << "0C458075" << list({QStringLiteral("键盘按下(NoSuchKey)")})
        << sent(area({400}, macro(1, bytes({0, 0, 0, 0xb0}))));
    QTest::newRow("a Driver row of several bytes gives its first")
        << "0C458075" << list({QStringLiteral("键盘弹起(ModeShift)")})
        << sent(area({400}, macro(1, bytes({0, 0, 0x01, 0x30}))));
    QTest::newRow("non-numeric delay is 0") << "0C458075" << list({QStringLiteral("延迟(x)")})
                                            << sent(area({400}, macro(1, delay(0))));
    // Any element whose content is not a string becomes an empty 8-byte macro, so offsets advance
    // by 8.
    QTest::newRow("elements without a content text are empty macros")
        << "0C458075" << R"x([{"content":5},7,{"other":"延迟(1)"},{"content":{"a":1}},{"content":"延迟(2)"}])x"
        << sent(area({400, 408, 416, 424, 432}, macro(0) + macro(0) + macro(0) + macro(0) + macro(1, delay(2))));
    QStringList hundred;
    QList<int> offsets;
    QByteArray macros;
    for (int i = 0; i < 100; ++i) {
        hundred << QStringLiteral("延迟(%1)").arg(i);
        offsets << 400 + 12 * i;
        macros += macro(1, delay(i));
    }
    // Each macro is 8 + 4 = 12 bytes, giving offsets 400 + 12*i. One hundred fills the directory.
    QTest::newRow("100 macros") << "0C458075" << list(hundred) << sent(area(offsets, macros));
}

void TestMacroListUpload::upload()
{
    QFETCH(QString, ver);
    QFETCH(QString, macroArr);
    QFETCH(QStringList, journal);
    m_handler->writeMacroArray(ver, macroArr);
    const QStringList written = m_sim.takeJournal();
    QCOMPARE(written, journal);
    for (const QString &line : written) {
        // Every dcWriteHFDData line's fourth tab-separated field must read 64.
        if (line.startsWith(QLatin1String("dcWriteHFDData")))
            QCOMPARE(line.section(QLatin1Char('\t'), 3, 3), QStringLiteral("64"));
    }
}

void TestMacroListUpload::refused_data()
{
    QTest::addColumn<QString>("macroArr");

    QTest::newRow("not JSON") << "[{\"content\":\"延迟(1)\"}";
    QTest::newRow("empty text") << "";
    QTest::newRow("an object") << "{\"content\":\"延迟(1)\"}";
    QTest::newRow("a JSON text holding an array") << "\"[]\"";
    QTest::newRow("null") << "null";
    QTest::newRow("a number") << "5";
    QStringList many;
    for (int i = 0; i < 101; ++i)
        many << QStringLiteral("延迟(1)");
    QTest::newRow("101 macros") << list(many);
    // Three macros of 8 + 6000*4 = 24,008 bytes each end at 400 + 72,024 = 72,424, past 65,535.
    QTest::newRow("the list ends past 65,535") << list({QStringLiteral("延迟(1)").repeated(6000),
                                                         QStringLiteral("延迟(1)").repeated(6000),
                                                         QStringLiteral("延迟(1)").repeated(6000)});
    // The first macro ends at 400 + 8 + 16,282*4 = 65,536, so the empty second one would start
    // past the limit.
    QTest::newRow("a macro starts past 65,535")
        << list({QStringLiteral("延迟(1)").repeated(16282), QStringLiteral("")});
    // 70,000 steps cannot fit the 16-bit step count.
    QTest::newRow("a step count past 16 bits") << list({QStringLiteral("延迟(1)").repeated(70000)});
    QTest::newRow("a delay past 16 bits") << list({kThreeSteps, QStringLiteral("延迟(65536)")});
    QTest::newRow("a negative delay") << list({QStringLiteral("延迟(-1)")});
    QTest::newRow("a delay past 32 bits") << list({QStringLiteral("延迟(99999999999)")});
}

void TestMacroListUpload::refused()
{
    QFETCH(QString, macroArr);
    m_handler->writeMacroArray(QStringLiteral("0C458075"), macroArr);
    // A refused array leaves the journal empty, with not even a pause.
    QCOMPARE(m_sim.takeJournal(), QStringList{});
}

void TestMacroListUpload::deviceNotListed()
{
    // 0C458076 matches no listed device. Pauses may still be journaled, so only the device traffic
    // is required to be empty.
    m_handler->writeMacroArray(QStringLiteral("0C458076"), list({kThreeSteps}));
    QCOMPARE(withoutWaits(m_sim.takeJournal()), QStringList{});
}

void TestMacroListUpload::largestList()
{
    // A list that ends exactly at 65,536 bytes still fits: 1,024 frames
    // and the end frame.
    m_handler->writeMacroArray(QStringLiteral("0C458075"), list({QStringLiteral("延迟(3)").repeated(16282)}));
    QCOMPARE(m_sim.takeJournal(), sent(area({400}, macro(16282, repeated(delay(3), 16282)))));
}

void TestMacroListUpload::stepNamesInTheDebugStream_data()
{
    QTest::addColumn<QString>("macroArr");
    QTest::addColumn<QStringList>("messages");

    // Every step name, known or not, as it is read; "30" after the name of
    // each release. Pieces without "(" or beginning with it have no name.
    QTest::newRow("press, delay, release")
        << list({kThreeSteps}) << QStringList{"键盘按下", "延迟", "键盘弹起", "30"};
    QTest::newRow("names of other steps too, in macro order")
        << list({QStringLiteral("键盘按下(A)延迟)(5) 鼠标按下 (左键)键盘弹起(A)"), QStringLiteral("键盘弹起(B)")})
        << QStringList{"键盘按下", "鼠标按下", "键盘弹起", "30", "键盘弹起", "30"};
    QTest::newRow("an empty list: nothing") << QStringLiteral("[]") << QStringList{};
}

void TestMacroListUpload::stepNamesInTheDebugStream()
{
    QFETCH(QString, macroArr);
    QFETCH(QStringList, messages);
    // Debug output is enabled only for this slot. The scope guard turns it off again even when a
    // QCOMPARE returns early.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); });
    DebugMessages debug;
    m_handler->writeMacroArray(QStringLiteral("0C458075"), macroArr);
    QCOMPARE(debug.take(), messages);
    // Logging the step names must not stop the upload itself.
    QVERIFY(!m_sim.takeJournal().isEmpty());
}

QTEST_GUILESS_MAIN(TestMacroListUpload)
#include "tst_macro_list_upload.moc"

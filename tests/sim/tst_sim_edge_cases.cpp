// The simulated Porthaven's description fields for what a well-behaved
// library never does but Tavro must survive: a table count apart from the
// list, a path filling its field without a NUL unit, raw version and serial
// bytes, bytes before a property read's data, failing writes and a failing
// device list. Through the binding (and the raw entry points where the
// binding hides what the library wrote), plus the description's refusals.
#include "client/devices/devices_handler.h"
#include "sim/porthaven/DeviceDescription.h"
#include "tests/support/FinishedLines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

using namespace porthaven;

namespace {

// Device path used by init's one-device description; the write checks in failingDeviceList and the
// reads in propertyReadHeader and failingWrites address the device by this exact text.
const QString kPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0012&mi_01&col02#7&1&0&0001");

QByteArray fromHex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Copies count bytes starting at byte from out of an IoBlock, so from + count must stay within the
// block.
QByteArray blockBytes(const IoBlock &block, int from, int count)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()) + from, count);
}

// Byte offset of a field inside entry k of the raw device table: the header, then k whole entries,
// then the field's offset. With the 2-byte header and 2107-byte entries, entryAt(1, 0) is 2 + 2107
// = 2109.
int entryAt(int k, int field)
{
    return kTableHeader + k * kEntrySize + field;
}

// Starts from the extra keys and inserts "path" last, so a "path" key in more is overwritten by
// the path argument.
QJsonObject device(const QString &path, const QJsonObject &more = QJsonObject())
{
    QJsonObject d = more;
    d.insert(QStringLiteral("path"), path);
    return d;
}

} // namespace

// Each test writes a description file, drives the simulated library through devices_handler or a
// resolved raw entry point, then compares table bytes, block bytes or the journal lines that call
// produced.
class SimEdgeCasesTest : public QObject
{
    Q_OBJECT
private slots:
    // Loads the library twice: once through devices_handler and once through QLibrary. The
    // QLibrary handle gives the raw entry points, which show what the library wrote where the
    // binding would hide it.
    void initTestCase();
    // Puts back a one-device description before every test and drains the journal, so each test
    // compares only the lines its own calls wrote.
    void init();

    void tableCount_data();
    void tableCount();
    void pathFillsField();
    void rawVersionAndSerial();
    void failingDeviceList();
    void propertyReadHeader();
    void failingWrites();
    void refusedFields_data();
    void refusedFields();

private:
    // Writes the description to a new numbered file and points PORTHAVEN_SIM_DEVICES at it. The
    // keys of top are copied first, and "devices" is set afterwards, so it always holds the given
    // array.
    void use(const QJsonArray &devices, const QJsonObject &top = QJsonObject());
    // Returns the journal lines written since the previous call.
    QStringList takeJournal();

    QTemporaryDir m_dir;
    // Counter that gives every description file a new name.
    int m_files = 0;
    // Byte offset in the journal up to which lines have already been taken.
    qint64 m_journalRead = 0;
    std::unique_ptr<devices_handler> m_handler;
    QLibrary m_library;
};

void SimEdgeCasesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString library = qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/libPorthaven.so");
    m_handler = std::make_unique<devices_handler>(library, nullptr);
    QVERIFY(m_handler->isLoaded());
    m_library.setFileName(library);
    QVERIFY(m_library.load());
    // The journal path is set once for the whole run. takeJournal reads that file incrementally
    // from m_journalRead.
    qputenv("PORTHAVEN_SIM_JOURNAL", QFile::encodeName(m_dir.filePath(QStringLiteral("journal"))));
}

void SimEdgeCasesTest::init()
{
    use(QJsonArray{device(kPath)});
    takeJournal();
}

void SimEdgeCasesTest::use(const QJsonArray &devices, const QJsonObject &top)
{
    QJsonObject description = top;
    description.insert(QStringLiteral("devices"), devices);
    // The pre-increment makes the first file devices-1.json and never reuses a name.
    const QString name = m_dir.filePath(QStringLiteral("devices-%1.json").arg(++m_files));
    QFile file(name);
    // QVERIFY returns from this void helper on failure, so the environment variable keeps naming
    // the previous file.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(description).toJson());
    file.close();
    qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(name));
}

QStringList SimEdgeCasesTest::takeJournal()
{
    // Reads from the stored offset onward. Advancing the offset by the size of what came back
    // makes the next call start right after these bytes.
    const QByteArray bytes = FinishedLines::bytesFrom(m_dir.filePath(QStringLiteral("journal")), m_journalRead);
    m_journalRead += bytes.size();
    return FinishedLines::split(bytes);
}

void SimEdgeCasesTest::tableCount_data()
{
    // devices is how many entries are listed, count is the top-level "count" value, and countField
    // is the expected first two table bytes.
    QTest::addColumn<int>("devices");
    QTest::addColumn<QJsonValue>("count"); // undefined: no "count" key
    QTest::addColumn<QByteArray>("countField");

    // With the key absent, the count field is the number listed: 3 is stored as 03 00, low byte
    // first.
    QTest::newRow("no count: the number of devices") << 3 << QJsonValue(QJsonValue::Undefined) << fromHex("0300");
    // 300 is 0x012C and is stored little-endian as 2c 01. The field need not match the 127 entries
    // that are actually listed.
    QTest::newRow("300 beside 127 devices") << 127 << QJsonValue(300) << fromHex("2c01");
    // 65535 is the largest count accepted; refusedFields rejects 65536.
    QTest::newRow("65535") << 127 << QJsonValue(65535) << fromHex("ffff");
    QTest::newRow("fewer than listed") << 3 << QJsonValue(1) << fromHex("0100");
    QTest::newRow("more than listed") << 1 << QJsonValue(4) << fromHex("0400");
    QTest::newRow("0") << 2 << QJsonValue(0) << fromHex("0000");
}

void SimEdgeCasesTest::tableCount()
{
    QFETCH(int, devices);
    QFETCH(QJsonValue, count);
    QFETCH(QByteArray, countField);

    QJsonArray list;
    // Paths p0, p1, … let the check below find each listed entry at its own index.
    for (int i = 0; i < devices; ++i)
        list.append(device(QStringLiteral("p%1").arg(i)));
    QJsonObject top;
    // An Undefined value stands for the row with no "count" key at all.
    if (!count.isUndefined())
        top.insert(QStringLiteral("count"), count);
    use(list, top);
    const DeviceTable table = m_handler->listDevices();
    // Comparing hex text instead of raw bytes makes a failure print readable bytes.
    QCOMPARE(table.raw().left(2).toHex(), countField.toHex());
    // The entries are those of the list, whatever the count says.
    for (int k = 0; k < kMaxDevices; ++k)
        QCOMPARE(table.path(k), k < devices ? QStringLiteral("p%1").arg(k) : QString());
    // The library's result is the number of devices listed.
    QCOMPARE(takeJournal(), QStringList{QStringLiteral("dcDevices\t%1\t-\t-\t-").arg(devices)});
}

void SimEdgeCasesTest::pathFillsField()
{
    // A prefix plus 600 'x' units is longer than the 510-unit field, so only its first 510 units
    // can be stored.
    const QString path = QStringLiteral("\\\\?\\hid#vid_1a2c&pid_0e24&col09#") + QString(600, QLatin1Char('x'));
    const QString other = QString(600, QLatin1Char('q'));
    // Only the first device sets pathFillsField. The second is a 600-unit path without the key,
    // kept for comparison.
    use(QJsonArray{device(path, {{"pathFillsField", true}}), device(other)});
    const DeviceTable table = m_handler->listDevices();
    const QByteArray raw = table.raw();
    // Entry 0: all 510 units are the path's, no NUL unit in the field.
    for (int unit = 0; unit < entry::kPathUnits; ++unit) {
        // Each path unit takes two bytes, UTF-16 low byte first. Because the path is ASCII, the
        // high byte is always 0.
        const int at = entryAt(0, entry::kPath) + 2 * unit;
        QCOMPARE(raw.mid(at, 2), QByteArray(1, char(path.at(unit).unicode())) + QByteArray(1, '\0'));
    }
    // The binding reads all 510 units even though no NUL unit ends them.
    QCOMPARE(table.path(0), path.left(510));
    // Entry 1, without the key: 509 units and the NUL unit.
    QCOMPARE(raw.mid(entryAt(1, entry::kPath) + 2 * 509, 2), QByteArray(2, '\0'));
    QCOMPARE(table.path(1), other.left(509));
    // The device answers to the 510 units it was listed with.
    IoBlock block = {};
    // The device matches the full 510 units it was listed with. The same path cut one unit shorter
    // reaches no device, so that write fails.
    QVERIFY(m_handler->writePropertyBlock(QString(), path.left(510), 0, block, 1, 1));
    QVERIFY(!m_handler->writePropertyBlock(QString(), path.left(509), 0, block, 1, 1));
}

void SimEdgeCasesTest::rawVersionAndSerial()
{
    // Device 0 gives both text and raw bytes for version and serial; the raw bytes are what the
    // table holds. Device "b" writes its versionBytes without spaces.
    use(QJsonArray{device(kPath, {{"version", "9.99"}, {"versionBytes", "31 2e 30 00 ff"},
                                  {"serial", "SN"}, {"serialBytes", "53 4e c3 28 00 41 42 43 44 45 46 47 48 49"}}),
                   device(QStringLiteral("b"), {{"versionBytes", "312e303233"}, {"serialBytes", "ff"}})});
    const QByteArray raw = m_handler->listDevices().raw();
    // The five version bytes appear exactly as given, including the byte after the NUL.
    QCOMPARE(raw.mid(entryAt(0, entry::kVersionText), 5).toHex(' '), QByteArray("31 2e 30 00 ff"));
    QCOMPARE(raw.mid(entryAt(0, entry::kSerialText), 14).toHex(' '),
             QByteArray("53 4e c3 28 00 41 42 43 44 45 46 47 48 49"));
    // Between the 5-byte version field and the model field at offset 40 lie 35 bytes, which stay
    // zero.
    QCOMPARE(raw.mid(entryAt(0, 5), 35), QByteArray(35, '\0')); // nothing past the field
    // Hex given without spaces parses the same way. Here the bytes spell "1.023", filling all five
    // bytes of the field with no NUL.
    QCOMPARE(raw.mid(entryAt(1, entry::kVersionText), 5), QByteArray("1.023"));
    // A one-byte serialBytes fills only the first of the 14 serial bytes; the remaining 13 stay
    // zero.
    QCOMPARE(raw.mid(entryAt(1, entry::kSerialText), 14), fromHex("ff") + QByteArray(13, '\0'));
}

void SimEdgeCasesTest::failingDeviceList()
{
    // A "count" of 5 is set alongside listFails. Because the list fails, that count never reaches
    // a table.
    use(QJsonArray{device(kPath)}, {{"listFails", true}, {"count", 5}});
    // Calls dcDevices directly so the test can see what the library does to a caller's buffer,
    // which the binding would replace with its own.
    auto list = reinterpret_cast<dcDevices_t>(m_library.resolve("dcDevices"));
    QVERIFY(list);
    // The caller's table stays as it was, and the result says so.
    QByteArray table(kTableSize, '\xee');
    std::uint16_t filter[kFilterEntries * 2] = {};
    // The raw call returns -1, and the buffer compared next is still all 0xee.
    QCOMPARE(list(reinterpret_cast<std::uint8_t *>(table.data()), filter), -1);
    QCOMPARE(table, QByteArray(kTableSize, '\xee'));
    // Through the binding the table comes back all zero.
    QCOMPARE(m_handler->listDevices().raw(), QByteArray(kTableSize, '\0'));
    // Two lines: the first from the raw call and the second from listDevices, each journalling the
    // result -1.
    QCOMPARE(takeJournal(), (QStringList{"dcDevices\t-1\t-\t-\t-", "dcDevices\t-1\t-\t-\t-"}));
    // Everything else still works.
    IoBlock block = {};
    QVERIFY(m_handler->writePropertyBlock(QString(), kPath, 0, block, 1, 1));

    // A new description with listFails false lists the one device again.
    use(QJsonArray{device(kPath)}, {{"listFails", false}});
    QCOMPARE(m_handler->listDevices().count(), 1);
}

void SimEdgeCasesTest::propertyReadHeader()
{
    // Device 0 has an 8-byte read header and a preset for property 5. Device "short" has a 2-byte
    // header and no properties.
    use(QJsonArray{device(kPath, {{"propertyReadHeader", "01 02 03 04 05 06 07 08"},
                                  {"properties", QJsonObject{{"5", "aa"}}}}),
                   device(QStringLiteral("short"), {{"propertyReadHeader", "ff ff"}})});
    // Drops earlier journal lines so the comparison below sees only this read.
    takeJournal();
    const IoBlock block = m_handler->readPropertyBlock(QString(), kPath, 0, 3, 5);
    // The eight header bytes fill offsets 0–7 and the property data starts at 8. A read of length
    // 3 over the one-byte preset gives aa 00 00.
    QCOMPARE(blockBytes(block, 0, 11).toHex(' '), QByteArray("01 02 03 04 05 06 07 08 aa 00 00"));
    // The journal holds the data from offset 8 only.
    QCOMPARE(takeJournal(), QStringList{"dcReadProperty\t" + kPath + "\t5\t3\taa 00 00"});
    // A shorter header fills the first bytes; the rest stays as passed.
    auto read = reinterpret_cast<dcReadProperty_t>(m_library.resolve("dcReadProperty"));
    // A raw read into 0xee bytes shows exactly which bytes the library writes.
    QByteArray raw(kBlockSize, '\xee');
    // Arguments are path, block, index 1 and length 1.
    QCOMPARE(read(u"short", reinterpret_cast<std::uint8_t *>(raw.data()), 1, 1), 1);
    // The header writes offsets 0–1, offsets 2–7 stay ee, offset 8 holds the one data byte (index
    // 1 was never written, so 00), and offset 9 is past the length, so it stays ee.
    QCOMPARE(raw.left(10).toHex(' '), QByteArray("ff ff ee ee ee ee ee ee 00 ee"));
    // Transfer reads start at offset 0 and get no header.
    QCOMPARE(blockBytes(m_handler->readHFDBlock(QString(), kPath, 0, 2, 5), 0, 2), QByteArray(2, '\0'));
    // A read that reaches no device leaves the block alone.
    QCOMPARE(blockBytes(m_handler->readPropertyBlock(QString(), QStringLiteral("none"), 0, 3, 5), 0, 8),
             QByteArray(8, '\0'));
}

void SimEdgeCasesTest::failingWrites()
{
    // The first device sets writesFail and presets property 5 and transfer 5. "fine" is an
    // ordinary device that shows writes still work elsewhere.
    use(QJsonArray{device(kPath, {{"writesFail", true}, {"properties", QJsonObject{{"5", "aa"}}},
                                  {"hfd", QJsonObject{{"5", "bb"}}}}),
                   device(QStringLiteral("fine"))});
    takeJournal();
    IoBlock block = {};
    // A non-zero first byte makes the journalled data field 11 rather than 00.
    block[0] = 0x11;
    QVERIFY(!m_handler->writePropertyBlock(QString(), kPath, 0, block, 1, 5));
    QVERIFY(!m_handler->writePropertyBlockForVYS(QString(), kPath, 0, block, 1, 5));
    QVERIFY(!m_handler->writeStartTrBlock(QString(), kPath, 0, block, 1, 5));
    QVERIFY(!m_handler->writeHFDBlock(QString(), kPath, 0, block, 1, 5));
    // The same write to a device without writesFail succeeds.
    QVERIFY(m_handler->writePropertyBlock(QString(), QStringLiteral("fine"), 0, block, 1, 5));
    // Journalled as passed; nothing stored.
    const QString tail = QStringLiteral("\t5\t1\t11");
    QCOMPARE(takeJournal(), (QStringList{"dcWriteProperty\t" + kPath + tail, "dcWritePropertyForVYS\t" + kPath + tail,
                                          "dcWriteStartTr\t" + kPath + tail, "dcWriteHFDData\t" + kPath + tail,
                                          "dcWriteProperty\tfine" + tail}));
    // The presets still read back after the refused writes: property data at offset 8, transfer
    // data at offset 0.
    QCOMPARE(blockBytes(m_handler->readPropertyBlock(QString(), kPath, 0, 1, 5), 8, 1), fromHex("aa"));
    QCOMPARE(blockBytes(m_handler->readHFDBlock(QString(), kPath, 0, 1, 5), 0, 1), fromHex("bb"));
}

void SimEdgeCasesTest::refusedFields_data()
{
    // json is a whole description text. fault is the exact error expected, and an empty fault
    // means the description is accepted.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fault");

    // Exactly 510 'p' units in quotes: the shortest path pathFillsField accepts.
    const QByteArray longPath = "\"" + QByteArray(510, 'p') + "\"";
    auto row = [](const char *name, const QByteArray &json, const char *fault) {
        QTest::newRow(name) << json << QString::fromUtf8(fault);
    };
    row("unknown top-level key", R"({"devices": [], "colour": 1})", "colour: unknown key");
    // One above 65535, the largest value the 16-bit count field holds.
    row("count 65536", R"({"devices": [], "count": 65536})", "count: expected an integer 0..65535");
    row("negative count", R"({"devices": [], "count": -1})", "count: expected an integer 0..65535");
    row("count as text", R"({"devices": [], "count": "3"})", "count: expected an integer 0..65535");
    row("listFails as number", R"({"devices": [], "listFails": 1})", "listFails: expected true or false");
    // Six bytes against a five-byte version field.
    row("version bytes too long", R"({"devices": [{"path": "a", "versionBytes": "010203040506"}]})",
        "devices[0].versionBytes: 6 bytes, at most 5");
    // Fifteen bytes against a fourteen-byte serial field.
    row("serial bytes too long", R"({"devices": [{"path": "a", "serialBytes": "000102030405060708090a0b0c0d0e"}]})",
        "devices[0].serialBytes: 15 bytes, at most 14");
    // The error names the first character that is not a hex digit.
    row("serial bytes not hex", R"({"devices": [{"path": "a", "serialBytes": "zz"}]})",
        "devices[0].serialBytes: bad hex string (\"z\" is no hex digit)");
    // A one-unit path cannot fill the 510-unit field, so the flag is refused.
    row("path too short to fill its field", R"({"devices": [{"path": "a", "pathFillsField": true}]})",
        "devices[0].pathFillsField: the path needs at least 510 units");
    row("pathFillsField as text", R"({"devices": [{"path": "a", "pathFillsField": "yes"}]})",
        "devices[0].pathFillsField: expected true or false");
    // Nine bytes against the eight bytes that come before a property read's data.
    row("header longer than 8", R"({"devices": [{"path": "a", "propertyReadHeader": "000102030405060708"}]})",
        "devices[0].propertyReadHeader: 9 bytes, at most 8");
    row("writesFail as number", R"({"devices": [{"path": "a", "writesFail": 0}]})",
        "devices[0].writesFail: expected true or false");
    // A misspelt key is refused as unknown instead of being ignored.
    row("misspelt key", R"({"devices": [{"path": "a", "writeFails": true}]})", "devices[0].writeFails: unknown key");
    // The two rows below expect no error: a path of exactly 510 units, and flags given as booleans
    // with count 0.
    QTest::newRow("510 units fill the field")
        << QByteArray(R"({"devices": [{"path": )" + longPath + R"(, "pathFillsField": true}]})") << QString();
    QTest::newRow("pathFillsField false takes any path")
        << QByteArray(R"({"devices": [{"path": "a", "pathFillsField": false}], "listFails": false, "count": 0})")
        << QString();
}

void SimEdgeCasesTest::refusedFields()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fault);
    // Parses the text directly, without the library, so the error text can be compared by itself.
    const DeviceDescription description = DeviceDescription::fromJson(json);
    QCOMPARE(description.error(), fault);
    // isValid holds exactly when the error text is empty.
    QCOMPARE(description.isValid(), fault.isEmpty());
    if (!fault.isEmpty()) {
        // Refused whole: no devices, no count, no failing list.
        QVERIFY(description.devices().isEmpty());
        // The count falls back to 0 even when the refused text named one.
        QCOMPARE(description.tableCount(), 0);
        QVERIFY(!description.listFails());
    }
}

QTEST_GUILESS_MAIN(SimEdgeCasesTest)
#include "tst_sim_edge_cases.moc"

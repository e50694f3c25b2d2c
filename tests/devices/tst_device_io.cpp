// The command-string I/O layer against the simulated Porthaven: what each
// operation hands the library (its journal) and what it makes of the reads.
#include "client/devices/DeviceFunctions.h"
#include "tests/devices/DeviceTestSupport.h"
#include "tests/support/JournalLines.h"

#include <QtTest>

namespace {
// Map key and device model at once; lookups match it exactly, so `kKey.toLower()` finds nothing.
const QString kKey = QStringLiteral("QOX-WUV-V1.1.0");
// The same path goes into the map record and into the simulated device, so every journal line for
// `kKey` carries it.
const QString kPath = hidPath(QStringLiteral("vid_258a&pid_0012&mi_01&col02"));
const QString kGenericKey = QStringLiteral("1A2C0E24"); // a record without a path

using JournalLines::line;
using JournalLines::zeros;
} // namespace

// Each test function gets a fresh simulator and a fresh `DeviceFunctions` over `m_map`, which is
// filled once for the whole run.
class DeviceIoTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void writes_data();
    void writes();
    void writeStartTr_data();
    void writeStartTr();
    void reads_data();
    void reads();
    void propertySlots_data();
    void propertySlots();
    void slotLengthsOutsideTheBlock_data();
    void slotLengthsOutsideTheBlock();
    void slotEmptinessFromOffset8_data();
    void slotEmptinessFromOffset8();
    void failedWritesReportFalse_data();
    void failedWritesReportFalse();
    void resetAndNotify();
    void readsTheMapItWasGiven();

private:
    // Lists the one `kKey` device, with the given memory entries merged over its path and model,
    // then empties the journal. A test's journal then holds only the calls its own operations
    // make.
    void describeDevice(const QJsonObject &memories = QJsonObject());

    SimPorthaven *m_sim = nullptr;
    // Built with the test object and filled in `initTestCase`, so the records outlive every
    // `init`/`cleanup` pair.
    std::shared_ptr<DeviceMap> m_map = std::make_shared<DeviceMap>();
    DeviceFunctions *m_functions = nullptr;
};

void DeviceIoTest::initTestCase()
{
    DeviceRecords records;
    // The record the simulator knows: its path matches the device set up by `describeDevice`.
    records.insert(kKey, QJsonObject{{"DevicePath", kPath}, {"Version", kKey}});
    // No `DevicePath`, so calls made with this key reach the library with an empty path.
    records.insert(kGenericKey, QJsonObject{{"Version", kGenericKey}});
    m_map->replace(records);
}

void DeviceIoTest::init()
{
    m_sim = new SimPorthaven;
    // Runs before the layer is built, so each test starts with one device and an empty journal.
    describeDevice();
    m_functions = new DeviceFunctions(m_map);
}

void DeviceIoTest::cleanup()
{
    delete m_functions;
    delete m_sim;
}

void DeviceIoTest::describeDevice(const QJsonObject &memories)
{
    QJsonObject device{{"path", kPath}, {"model", kKey}};
    for (auto it = memories.begin(); it != memories.end(); ++it)
        device.insert(it.key(), it.value());
    m_sim->setDevices(QJsonArray{device});
    m_sim->takeJournal();
}

void DeviceIoTest::writes_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("length");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("journal");

    const QString p = kPath;
    QTest::newRow("property: two bytes")
        << "property" << kKey << "5" << "0x01,0x02" << "2" << true
        << QStringList{line("dcWriteProperty", p, 5, 2, "01 02")};
    // Each part is read as hex, with or without a `0x`/`0X` prefix and with spaces trimmed. " 10"
    // gives 0x10, not decimal 10.
    QTest::newRow("VYS: mixed part forms")
        << "vys" << kKey << "7" << "1,ff,0X7f, 10" << "4" << true
        << QStringList{line("dcWritePropertyForVYS", p, 7, 4, "01 ff 7f 10")};
    // 0x1ff keeps its low 8 bits and becomes ff; "zz" has no hex digits and becomes 00.
    QTest::newRow("HFD: low 8 bits and no digits")
        << "hfd" << kKey << "3" << "0x1ff,zz" << "2" << true
        << QStringList{line("dcWriteHFDData", p, 3, 2, "ff 00")};
    // 261 is 0x105, and its low 8 bits give index 5.
    QTest::newRow("index cut to 8 bits")
        << "property" << kKey << "261" << "0x01" << "1" << true
        << QStringList{line("dcWriteProperty", p, 5, 1, "01")};
    // The length must equal the number of comma-separated parts. A mismatch is refused before any
    // library call.
    QTest::newRow("count differs from parts: nothing written")
        << "property" << kKey << "5" << "0x01,0x02" << "3" << false << QStringList();
    QTest::newRow("empty command with length 0: nothing written")
        << "property" << kKey << "5" << "" << "0" << false << QStringList();
    QTest::newRow("negative length: nothing written")
        << "vys" << kKey << "5" << "0x01" << "-1" << false << QStringList();
    // "two" reads as 0, which differs from the one part given, so the write is refused.
    QTest::newRow("length that is no number reads 0")
        << "hfd" << kKey << "5" << "0x01" << "two" << false << QStringList();
    QTest::newRow("key differing in case is not found")
        << "property" << kKey.toLower() << "5" << "0x01" << "1" << false << QStringList();
    QTest::newRow("unknown key")
        << "hfd" << "NOPE" << "5" << "0x01" << "1" << false << QStringList();
    // The call is made with an empty path and the library answers failure, so the result is false
    // but a journal line exists.
    QTest::newRow("record without a path reaches Porthaven with an empty path")
        << "property" << kGenericKey << "5" << "0x01" << "1" << false
        << QStringList{line("dcWriteProperty", "", 5, 1, "01")};
    // 2048 parts is the largest write accepted; the next row's 2049 is refused without a call.
    const QString full = QStringList(QVector<QString>(2048, QStringLiteral("0x5a")).toList()).join(',');
    QTest::newRow("2,048 bytes")
        << "property" << kKey << "9" << full << "2048" << true
        << QStringList{line("dcWriteProperty", p, 9, 2048, QStringList(QVector<QString>(2048, "5a").toList()).join(' '))};
    QTest::newRow("2,049 bytes: nothing written")
        << "property" << kKey << "9" << full + ",0x01" << "2049" << false << QStringList();
}

void DeviceIoTest::writes()
{
    QFETCH(QString, operation);
    QFETCH(QString, key);
    QFETCH(QString, index);
    QFETCH(QString, command);
    QFETCH(QString, length);
    QFETCH(bool, result);
    QFETCH(QStringList, journal);

    bool written = false;
    if (operation == QLatin1String("property"))
        written = m_functions->writeProperty(key, index, command, length);
    else if (operation == QLatin1String("vys"))
        written = m_functions->writePropertyForVYS(key, index, command, length);
    else
        written = m_functions->writeHFDData(key, index, command, length);
    QCOMPARE(written, result);
    // `takeJournal` hands back and empties the journal, so an empty list proves no library call
    // was made.
    QCOMPARE(m_sim->takeJournal(), journal);
}

void DeviceIoTest::writeStartTr_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("index");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("journal");
    // Only the first part is used and the length is not checked against the part count. The device
    // gets `length` bytes: that byte followed by zeros, here 05 and eight zeros.
    QTest::newRow("first part only, length as given")
        << "0x05,0x06" << "9" << "21" << true
        << QStringList{line("dcWriteStartTr", kPath, 21, 9, "05 " + zeros(8))};
    QTest::newRow("open a transfer") << "0x00" << "9" << "21" << true
        << QStringList{line("dcWriteStartTr", kPath, 21, 9, zeros(9))};
    // Length 0 still makes the call and succeeds, with no bytes.
    QTest::newRow("close a transfer") << "0x00" << "0" << "2" << true
        << QStringList{line("dcWriteStartTr", kPath, 2, 0, "")};
    // "ab" without a prefix is still hex; it is padded to the full 2048 bytes.
    QTest::newRow("whole block") << "ab" << "2048" << "1" << true
        << QStringList{line("dcWriteStartTr", kPath, 1, 2048, "ab " + zeros(2047))};
    QTest::newRow("length above the block: refused") << "0x00" << "2049" << "21" << false << QStringList();
    QTest::newRow("negative length: refused") << "0x00" << "-9" << "21" << false << QStringList();
}

void DeviceIoTest::writeStartTr()
{
    QFETCH(QString, command);
    QFETCH(QString, length);
    QFETCH(QString, index);
    QFETCH(bool, result);
    QFETCH(QStringList, journal);
    QCOMPARE(m_functions->writeStartTr(kKey, index, command, length), result);
    QCOMPARE(m_sim->takeJournal(), journal);
    // An unknown key is refused before any library call, unlike a known record with no path.
    QCOMPARE(m_functions->writeStartTr(QStringLiteral("NOPE"), index, command, length), false);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void DeviceIoTest::reads_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("calls");

    // The simulator holds ab cd in HFD slot 4. Each byte comes back as "0x" plus two lower-case
    // hex digits, joined by commas.
    QTest::newRow("transfer read") << "hfd" << kKey << 4 << 2 << "0xab,0xcd" << 1;
    // Length 0 still calls the library and returns an empty string.
    QTest::newRow("transfer read of length 0") << "hfd" << kKey << 4 << 0 << "" << 1;
    // Bytes past the stored ones read as 0x00.
    QTest::newRow("transfer read past the stored bytes") << "hfd" << kKey << 4 << 3 << "0xab,0xcd,0x00" << 1;
    // An unknown key gives an empty string and no call, whereas the property read below returns
    // zeros after a call.
    QTest::newRow("transfer read, unknown key") << "hfd" << "NOPE" << 4 << 2 << "" << 0;
    QTest::newRow("transfer read above the block") << "hfd" << kKey << 4 << 2049 << "" << 0;
    QTest::newRow("transfer read, negative length") << "hfd" << kKey << 4 << -1 << "" << 0;
    QTest::newRow("property read from offset 8") << "property" << kKey << 6 << 2 << "0x01,0x02" << 1;
    QTest::newRow("property read, unknown key: zeros")
        << "property" << "NOPE" << 6 << 3 << "0x00,0x00,0x00" << 1;
    // 2040 is the property cap: 2048 minus the 8 bytes the device puts before the data.
    QTest::newRow("property read of 2,040 bytes")
        << "property" << kKey << 200 << 2040
        << QStringList(QVector<QString>(2040, QStringLiteral("0x00")).toList()).join(',') << 1;
    QTest::newRow("property read above 2,040") << "property" << kKey << 6 << 2041 << "" << 0;
    QTest::newRow("property read, negative length") << "property" << kKey << 6 << -1 << "" << 0;
}

void DeviceIoTest::reads()
{
    QFETCH(QString, operation);
    QFETCH(QString, key);
    QFETCH(int, index);
    QFETCH(int, length);
    QFETCH(QString, text);
    QFETCH(int, calls);

    describeDevice(QJsonObject{{"hfd", QJsonObject{{"4", "abcd"}}},
                               {"properties", QJsonObject{{"6", "0102"}}}});
    const QString read = operation == QLatin1String("hfd") ? m_functions->readHFDData(key, index, length)
                                                           : m_functions->readProperty(key, index, length);
    QCOMPARE(read, text);
    // 0 means the read was refused before reaching the library.
    QCOMPARE(m_sim->takeJournal().size(), calls);
}

void DeviceIoTest::propertySlots_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("cleared");
    // Slot 181 holds 00 00 ff, and its third byte lies within the 200 checked, so the slot counts
    // as used.
    QTest::newRow("a used slot") << kKey << 181 << false << true;
    QTest::newRow("a free slot") << kKey << 182 << true << true;
    // The read of an unknown key sees zeros and so reports empty. The clearing write reaches the
    // library with an empty path and fails.
    QTest::newRow("unknown key: empty, not cleared") << "NOPE" << 181 << true << false;
}

void DeviceIoTest::propertySlots()
{
    QFETCH(QString, key);
    QFETCH(int, index);
    QFETCH(bool, empty);
    QFETCH(bool, cleared);
    describeDevice(QJsonObject{{"properties", QJsonObject{{"181", "0000ff"}}}});
    QCOMPARE(m_functions->isPropertyEmpty(key, index, 200), empty);
    QCOMPARE(m_functions->clearProperty(key, index, 200), cleared);
    const QStringList journal = m_sim->takeJournal();
    // One read for `isPropertyEmpty`, then one 200-byte zero write for `clearProperty`, with the
    // empty path for an unknown key.
    QCOMPARE(journal.size(), 2);
    const QString path = key == kKey ? kPath : QString();
    QCOMPARE(journal.at(1), line("dcWriteProperty", path, index, 200, zeros(200)));
    if (cleared)
        QVERIFY(m_functions->isPropertyEmpty(key, index, 200));
    // A refused length reports "not empty", so callers cannot take a refusal for a free slot.
    QVERIFY(!m_functions->isPropertyEmpty(key, index, 2041)); // refused, no call
}

void DeviceIoTest::slotLengthsOutsideTheBlock_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("negative") << -1;
    QTest::newRow("above the block") << 2049;
}

void DeviceIoTest::slotLengthsOutsideTheBlock()
{
    QFETCH(int, length);
    // Out-of-range lengths make both calls return false with no library call.
    QVERIFY(!m_functions->isPropertyEmpty(kKey, 181, length));
    QVERIFY(!m_functions->clearProperty(kKey, 181, length));
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void DeviceIoTest::slotEmptinessFromOffset8_data()
{
    // The device puts its own bytes before a property read's data; only the
    // `length` bytes from offset 8 count.
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("property");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("read");

    // A header of 0xff bytes shows that the 8 bytes before the data are ignored.
    const QString marks = QStringLiteral("ff ff ff ff ff ff ff ff");
    QTest::newRow("bytes before the data do not count") << marks << zeros(200) << true << "0x00,0x00";
    // The second byte read was never written and comes back 0x00.
    QTest::newRow("the first data byte counts") << zeros(8) << "01" << false << "0x01,0x00";
    // The 200th data byte (index 199) is within the checked length, so the slot is used.
    QTest::newRow("the last data byte counts") << zeros(8) << zeros(199) + " 01" << false << "0x00,0x00";
    // The 201st byte lies beyond length 200 and is ignored.
    QTest::newRow("nothing past the length counts") << marks << zeros(200) + " 01" << true << "0x00,0x00";
    // A null string means no `properties` entry at all, which differs from an empty one.
    QTest::newRow("a slot never written") << marks << QString() << true << "0x00,0x00";
}

void DeviceIoTest::slotEmptinessFromOffset8()
{
    QFETCH(QString, header);
    QFETCH(QString, property);
    QFETCH(bool, empty);
    QFETCH(QString, read);

    QJsonObject memories{{"propertyReadHeader", header}};
    if (!property.isNull())
        memories.insert("properties", QJsonObject{{"181", property}});
    describeDevice(memories);
    QCOMPARE(m_functions->isPropertyEmpty(kKey, 181, 200), empty);
    QCOMPARE(m_functions->readProperty(kKey, 181, 2), read);
    const QStringList journal = m_sim->takeJournal();
    QCOMPARE(journal.size(), 2);
    // Only the read's entry, path, index and length are compared, not its bytes.
    QVERIFY(journal.first().startsWith("dcReadProperty\t" + kPath + "\t181\t200\t"));
}

void DeviceIoTest::failedWritesReportFalse_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("entry");
    QTest::newRow("property") << "property" << "dcWriteProperty";
    QTest::newRow("VYS") << "vys" << "dcWritePropertyForVYS";
    QTest::newRow("HFD") << "hfd" << "dcWriteHFDData";
    QTest::newRow("start of a transfer") << "start" << "dcWriteStartTr";
    QTest::newRow("clearing a slot") << "clear" << "dcWriteProperty";
}

void DeviceIoTest::failedWritesReportFalse()
{
    // The device is there and takes the call, but the library answers 0.
    QFETCH(QString, operation);
    QFETCH(QString, entry);
    // The device exists and each call is journaled, but the library answers 0.
    describeDevice(QJsonObject{{"writesFail", true}});
    const QString index = QStringLiteral("5"), command = QStringLiteral("0x01"), length = QStringLiteral("1");
    bool written = true;
    if (operation == QLatin1String("property"))
        written = m_functions->writeProperty(kKey, index, command, length);
    else if (operation == QLatin1String("vys"))
        written = m_functions->writePropertyForVYS(kKey, index, command, length);
    else if (operation == QLatin1String("hfd"))
        written = m_functions->writeHFDData(kKey, index, command, length);
    else if (operation == QLatin1String("start"))
        written = m_functions->writeStartTr(kKey, index, command, length);
    else
        written = m_functions->clearProperty(kKey, 5, 1);
    QVERIFY(!written);
    const QString bytes = operation == QLatin1String("clear") ? QStringLiteral("00") : QStringLiteral("01");
    QCOMPARE(m_sim->takeJournal(), QStringList{line(entry, kPath, 5, 1, bytes)});
}

void DeviceIoTest::resetAndNotify()
{
    QVERIFY(m_functions->resetDevice(kKey));
    // A reset is journaled with 2 and 0 in the index and length columns and no bytes.
    const QString resetLine = QStringList{"Reset", kPath, "2", "0", "-"}.join('\t');
    QCOMPARE(m_sim->takeJournal(), QStringList{resetLine});
    QVERIFY(!m_functions->resetDevice(kKey.toLower()));
    const std::uint8_t data[2] = {0x12, 0x34};
    // Two bytes are sent with no index, journaled as "-".
    m_functions->notifyDevice(kKey, data);
    const QString notifyLine = QStringList{"dcNotifyDevice", kPath, "-", "2", "12 34"}.join('\t');
    QCOMPARE(m_sim->takeJournal(), QStringList{notifyLine});
    QVERIFY(!m_functions->notifyDevice(QStringLiteral("NOPE"), data));
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void DeviceIoTest::readsTheMapItWasGiven()
{
    // Every call looks in a fresh snapshot of the map the layer was built
    // with: a later scan's map is seen at once; without a map no key is found.
    auto windowMap = std::make_shared<DeviceMap>();
    // The layer holds the shared pointer and takes a new snapshot on every call, so later
    // `replace` calls are seen by the next operation.
    DeviceFunctions functions(windowMap);
    QVERIFY(!functions.writeProperty(kKey, "5", "0x01", "1"));
    // The records are copied from the suite's map, which makes `kKey` known.
    windowMap->replace(*m_map->snapshot());
    QVERIFY(functions.writeProperty(kKey, "5", "0x01", "1"));
    windowMap->replace(DeviceRecords()); // a later scan dropped the device
    QVERIFY(!functions.writeProperty(kKey, "5", "0x01", "1"));
    // With a null map no key is found and every write is refused.
    DeviceFunctions without(nullptr);
    QVERIFY(!without.writeProperty(kKey, "5", "0x01", "1"));
}

QTEST_GUILESS_MAIN(DeviceIoTest)
#include "tst_device_io.moc"

// The simulated Porthaven as Tavro sees it through its binding: the device
// table it fills from a description, its memories, its boot loader and ROM,
// and the journal lines that later tests compare byte for byte.
#include "client/devices/PorthavenDeviceFile.h"
#include "client/devices/devices_handler.h"

#include <QLibrary>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace porthaven;

// Wraps one call so a data row can carry it. Q_DECLARE_METATYPE below lets QTest::addColumn take
// this type.
struct SimCall
{
    // Gets both the handler and the raw library, so a row can use either the binding or an entry
    // point the binding does not wrap.
    std::function<void(devices_handler &, QLibrary &)> run;
};
Q_DECLARE_METATYPE(SimCall)

namespace {

// Same text as the first path in kTwoDevices. The extra backslashes are C++ escapes; the JSON copy
// has its own.
const QString kMouse = QStringLiteral(
    "\\\\?\\hid#vid_258a&pid_0012&mi_01&col02#7&3f1e2d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}");
// Same text as the second path in kTwoDevices, the device with the transfer preset at index 2.
const QString kHfd = QStringLiteral(
    "\\\\?\\hid#vid_0c45&pid_8075&mi_00#7&21c5b8e0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");

// The two devices most tests use, with a property and a transfer preset.
const QByteArray kTwoDevices = R"({"devices": [
  {"path": "\\\\?\\hid#vid_258a&pid_0012&mi_01&col02#7&3f1e2d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "version": "1.02", "model": "QOX-WUV-V1.1.0", "serial": "SN0001", "battery": 80, "connectStatus": 1,
   "properties": {"9": "aa bb cc"}},
  {"path": "\\\\?\\hid#vid_0c45&pid_8075&mi_00#7&21c5b8e0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "hfd": {"2": "5a a5"}}
]})";

// Lowercase hex with spaces, the form the journal uses; comparisons through it print readable
// bytes on failure.
QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex(' ');
}

QByteArray fromHex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Zeroed block with the given bytes copied to the start; the bytes must not exceed the block's
// size.
IoBlock blockOf(const QByteArray &bytes)
{
    IoBlock block{};
    std::copy(bytes.cbegin(), bytes.cend(), block.begin());
    return block;
}

QByteArray blockBytes(const IoBlock &block, int from, int count)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()) + from, count);
}

// Redirects the process's standard error into a file while it lives.
class StderrCapture
{
public:
    // Flushes first so output already buffered goes to the old stderr. Then it keeps a copy of
    // descriptor 2, opens the file truncated with mode 0600, moves it onto descriptor 2 and closes
    // the extra descriptor.
    explicit StderrCapture(const QString &fileName) : m_fileName(fileName)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Puts stderr back even when text() was never called.
    ~StderrCapture() { restore(); }

    // Restores stderr before reading, so everything written so far is flushed into the file. After
    // a call, nothing more is captured.
    QByteArray text()
    {
        restore();
        QFile file(m_fileName);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    void restore()
    {
        // A negative m_saved means stderr was already put back, so repeated calls do nothing.
        if (m_saved < 0)
            return;
        // Flushes while descriptor 2 still points at the file, so pending text lands there and not
        // on the real stderr.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QString m_fileName;
    // Copy of the original stderr descriptor, or -1 once restored.
    int m_saved = -1;
};

} // namespace

class SimPorthavenTest : public QObject
{
    Q_OBJECT

private slots:
    // Fails naming any entry point the binding did not resolve, so the tests below run only
    // against a fully bound library.
    void initTestCase();
    // Each test starts with the journal off and kTwoDevices in a new file.
    void init();

    void tableLayout_data();
    void tableLayout();
    void demoSet_data();
    void demoSet();
    void reloadWhenDescriptionChanges();
    void refusedDescription_data();
    void refusedDescription();

    void propertyRoundTrip_data();
    void propertyRoundTrip();
    void transferRoundTrip_data();
    void transferRoundTrip();
    void refusedTransfers_data();
    void refusedTransfers();
    void readsStayInsideBlock_data();
    void readsStayInsideBlock();

    void nullPointersFail();
    void bootLoaderAndRom();
    void bootLoaderPathCut_data();
    void bootLoaderPathCut();

    void journalLines_data();
    void journalLines();
    void journalFromThreads();

private:
    QString writeFile(const QByteArray &content);
    QString useDevices(const QByteArray &json);
    QString startJournal();
    QByteArray journal() const;

    QTemporaryDir m_dir;
    // Shared counter for description and journal file names, so the two kinds never collide.
    int m_files = 0;
    // Journal file of the current test; journal() reads it.
    QString m_journal;
    std::unique_ptr<devices_handler> m_handler;
    QLibrary m_library;
};

// Calls qFatal on failure, because QVERIFY returns void and cannot be used in a function that
// returns a QString.
QString SimPorthavenTest::writeFile(const QByteArray &content)
{
    const QString name = m_dir.filePath(QStringLiteral("file-%1.json").arg(++m_files));
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(name));
    return name;
}

// Each description goes to a new file, so the library reads it at its next call.
QString SimPorthavenTest::useDevices(const QByteArray &json)
{
    // A new file name each time means the variable always names a file the library has not read
    // yet.
    const QString name = writeFile(json);
    qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(name));
    return name;
}

// A new journal file per call, so journal() holds only lines written after this point.
QString SimPorthavenTest::startJournal()
{
    m_journal = m_dir.filePath(QStringLiteral("journal-%1.txt").arg(++m_files));
    qputenv("PORTHAVEN_SIM_JOURNAL", QFile::encodeName(m_journal));
    return m_journal;
}

QByteArray SimPorthavenTest::journal() const
{
    // If the file was never created, open fails and readAll returns an empty array; journalLines
    // compares against that.
    QFile file(m_journal);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void SimPorthavenTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString library = qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/libPorthaven.so");
    m_handler = std::make_unique<devices_handler>(library, nullptr);
    QVERIFY(m_handler->isLoaded());
    for (int i = 0; i < kEntryPointCount; ++i)
        QVERIFY2(m_handler->isBound(i), kEntryPointNames[i]);
    m_library.setFileName(library);
    QVERIFY(m_library.load());
}

void SimPorthavenTest::init()
{
    qunsetenv("PORTHAVEN_SIM_JOURNAL");
    useDevices(kTwoDevices);
}

// The device table, byte by byte: a 16-bit count at 0 and entry k at
// 2 + 2107 k, each field at its offset, texts cut to their fields.
void SimPorthavenTest::tableLayout_data()
{
    // Offset into the raw table and the bytes expected there.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");

    auto at = [](int k, int field) { return kTableHeader + k * kEntrySize + field; };
    auto row = [](const char *name, int offset, const QByteArray &expected) {
        QTest::newRow(name) << offset << expected;
    };
    // Three devices listed, stored as 03 00.
    row("count", 0, fromHex("0300"));
    // "1.02" plus its NUL fills the five-byte version field.
    row("0 version", at(0, 0), QByteArray("1.02\0", 5));
    // Zero bytes 5–39, between the version field and the model field.
    row("0 gap after version", at(0, 5), QByteArray(35, '\0'));
    // Sixteen characters plus a NUL fill the 17-byte model field at offset 40.
    row("0 model with last version", at(0, 40), QByteArray("QOX-WUV-V1.1.0.6\0", 17));
    // Serial at 57 = 40 + 17, 14 bytes: six characters, then eight zeros.
    row("0 serial", at(0, 57), QByteArray("SN0001").append(QByteArray(8, '\0')));
    row("0 gap after serial", at(0, 71), QByteArray(2, '\0'));
    // Battery 200 is a single unsigned byte, 0xc8, at offset 73.
    row("0 battery unsigned", at(0, 73), fromHex("c8"));
    row("0 connect status", at(0, 74), fromHex("01"));
    // Offsets 75–1086 are zero; the path begins at 1087.
    row("0 gap before path", at(0, 75), QByteArray(1012, '\0'));
    // The JSON path is nine units; nine units plus the NUL unit are 20 bytes, low byte first.
    row("0 path utf-16", at(0, 1087), QByteArray("\\\0\\\0?\0\\\0h\0i\0d\0#\0a\0\0\0", 20));
    // "1.2345678" is cut to its first five bytes, with no NUL.
    row("1 version cut to 5", at(1, 0), QByteArray("1.234"));
    row("1 model cut to 17", at(1, 40), QByteArray("ABCDEFGHIJKLMNOPQ"));
    row("1 serial cut to 14", at(1, 57), QByteArray("SERIAL-NUMBER-"));
    row("1 connect status 255", at(1, 74), fromHex("ff"));
    // Of the 600 'p' units, unit 508 is the last one kept; unit 509 is the NUL, so this row reads
    // p 00 00 00.
    row("1 path cut to 509 units", at(1, 1087 + 2 * 508), QByteArray("p\0\0\0", 4));
    // modelBytes wins over model: five given bytes, then 12 zeros, 17 bytes in all.
    row("2 model bytes win over model", at(2, 40), fromHex("514f580041").append(QByteArray(12, '\0')));
    row("2 absent fields are 0", at(2, 0), QByteArray(5, '\0'));
    // With battery and connectStatus absent, offsets 73 and 74 are zero.
    row("2 absent battery", at(2, 73), QByteArray(2, '\0'));
    // Entry 3 is past the three listed devices, so the whole entry is zero.
    row("3 unused entry", at(3, 0), QByteArray(kEntrySize, '\0'));
    // The last entry, kMaxDevices − 1, sits at the table's end and is zero too.
    row("last entry", at(kMaxDevices - 1, 0), QByteArray(kEntrySize, '\0'));
}

void SimPorthavenTest::tableLayout()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    // 600 units, longer than the 509 stored without pathFillsField.
    const QString longPath = QStringLiteral("p").repeated(600);
    useDevices(QByteArray(R"({"devices": [
      {"path": "\\\\?\\hid#a", "version": "1.02", "model": "QOX-WUV-V1.1.0.6", "serial": "SN0001",
       "battery": 200, "connectStatus": 1},
      {"path": ")") + longPath.toLatin1() + R"(", "version": "1.2345678", "model": "ABCDEFGHIJKLMNOPQRSTU",
       "serial": "SERIAL-NUMBER-TOO-LONG", "battery": 0, "connectStatus": 255},
      {"path": "x", "model": "XYZ", "modelBytes": "51 4f 58 00 41"}
    ]})");
    const QByteArray table = m_handler->listDevices().raw();
    // The table is always kTableSize bytes, however many devices are listed.
    QCOMPARE(table.size(), kTableSize);
    QCOMPARE(hex(table.mid(offset, bytes.size())), hex(bytes));
}

// Without a description the demo set is listed, one device for each way the
// scan classifies an interface path.
void SimPorthavenTest::demoSet_data()
{
    // A regular expression that finds one demo device by its path, and that device's expected
    // first 14 model bytes.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("model");

    QTest::newRow("screen keyboard (collection list)") << "vid_276d&pid_2238.*&col02" << QByteArray("DJF-FQV-V1.5.0");
    QTest::newRow("mouse (collection list)") << "vid_258a&pid_0012.*&col02" << QByteArray("QOX-WUV-V1.1.0");
    QTest::newRow("HFD device") << "vid_0c45&pid_8075.*&mi_00" << QByteArray();
    QTest::newRow("receiver") << "vid_258a&pid_002e.*&mi_01" << QByteArray();
    QTest::newRow("keyboard") << "vid_05ac&pid_024f.*&mi_01" << QByteArray();
}

void SimPorthavenTest::demoSet()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, model);

    // With no description named, the library lists its demo set.
    qunsetenv("PORTHAVEN_SIM_DEVICES");
    const DeviceTable table = m_handler->listDevices();
    QCOMPARE(table.count(), 5);

    const QRegularExpression rule(pattern);
    int found = -1;
    for (int k = 0; k < table.count(); ++k) {
        if (rule.match(table.path(k)).hasMatch()) {
            // A second match for the same pattern fails here.
            QCOMPARE(found, -1); // exactly one interface per rule
            found = k;
        }
    }
    QVERIFY(found >= 0);
    // Rows with an empty model expect modelBytes to give an empty array for that device.
    QCOMPARE(table.modelBytes(found, 0, 14), model);
    // Interfaces meant for the keyboard, receiver and HFD rules carry no
    // collection suffix, so no later rule lists them under another key.
    if (model.isEmpty())
        QVERIFY(!table.path(found).contains(QLatin1String("&col")));
}

void SimPorthavenTest::reloadWhenDescriptionChanges()
{
    // "a" gets a property write to index 3 before its file is rewritten.
    const QString name = useDevices(R"({"devices": [{"path": "a"}]})");
    IoBlock block = blockOf(fromHex("01"));
    QVERIFY(m_handler->writePropertyBlock(QString(), "a", 0, block, 1, 3));
    QCOMPARE(m_handler->listDevices().count(), 1);

    // The same file rewritten: read again, memories start afresh.
    QFile file(name);
    // Rewrites the same file in place instead of using a new name, to check the library notices a
    // changed file.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"devices": [{"path": "a"}, {"path": "b"}]})");
    file.close();
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Moves the modification time 10 s ahead, so it differs from the first write's time even when
    // both writes fall within one timestamp tick. QFileDevice::setFileTime needs the file open,
    // hence the ReadWrite open.
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(10), QFileDevice::FileModificationTime));
    file.close();
    const DeviceTable table = m_handler->listDevices();
    QCOMPARE(table.count(), 2);
    QCOMPARE(table.path(1), QStringLiteral("b"));
    // After the reload, index 3 reads 00: the earlier write to "a" is gone.
    QCOMPARE(hex(blockBytes(m_handler->readPropertyBlock(QString(), "a", 0, 1, 3), 8, 1)), QByteArray("00"));

    // Removing the variable brings back the five-device demo set.
    qunsetenv("PORTHAVEN_SIM_DEVICES");
    QCOMPARE(m_handler->listDevices().count(), 5);
}

// A description with any fault is refused whole: one message naming the file
// and the fault, then no devices, and no further message while it stays.
void SimPorthavenTest::refusedDescription_data()
{
    // Description text and the fault expected after the file name. A null json marks the row with
    // no file.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fault");

    // 128 devices, one more than the 127 allowed.
    QByteArray many = R"({"devices": [)";
    for (int i = 0; i < 128; ++i)
        many += QByteArray(i ? "," : "") + R"({"path": "p)" + QByteArray::number(i) + R"("})";
    many += "]}";

    // `{"devices": [` is 13 characters, so the array is still open at offset 13.
    QTest::newRow("invalid JSON") << QByteArray(R"({"devices": [)")
                                  << "invalid JSON at offset 13: unterminated array";
    QTest::newRow("not an object") << QByteArray("[1]")
                                   << "top level: expected an object with a \"devices\" array";
    // The key is "device", not "devices", so no devices array is found.
    QTest::newRow("no devices array") << QByteArray(R"({"device": []})") << "devices: expected an array";
    QTest::newRow("128 devices") << many << "devices: 128 devices, at most 127";
    QTest::newRow("device not an object") << QByteArray(R"({"devices": ["a"]})")
                                          << "devices[0]: expected an object";
    // The fault names index 1, the device without a path.
    QTest::newRow("missing path") << QByteArray(R"({"devices": [{"path": "a"}, {"version": "1"}]})")
                                  << "devices[1].path: missing (every device needs a path)";
    QTest::newRow("empty path") << QByteArray(R"({"devices": [{"path": ""}]})")
                                << "devices[0].path: expected a non-empty text";
    QTest::newRow("path not a text") << QByteArray(R"({"devices": [{"path": 5}]})")
                                     << "devices[0].path: expected a text";
    QTest::newRow("battery too large")
        << QByteArray(R"({"devices": [{"path": "a"}, {"path": "b"}, {"path": "c", "battery": 256}]})")
        << "devices[2].battery: expected an integer 0..255";
    QTest::newRow("battery fraction") << QByteArray(R"({"devices": [{"path": "a", "battery": 1.5}]})")
                                      << "devices[0].battery: expected an integer 0..255";
    QTest::newRow("battery as text") << QByteArray(R"({"devices": [{"path": "a", "battery": "80"}]})")
                                     << "devices[0].battery: expected an integer 0..255";
    QTest::newRow("negative status") << QByteArray(R"({"devices": [{"path": "a", "connectStatus": -1}]})")
                                     << "devices[0].connectStatus: expected an integer 0..255";
    QTest::newRow("serial not a text") << QByteArray(R"({"devices": [{"path": "a", "serial": 7}]})")
                                       << "devices[0].serial: expected a text";
    QTest::newRow("bad hex digit") << QByteArray(R"({"devices": [{"path": "a", "properties": {"5": "0g"}}]})")
                                   << "devices[0].properties.5: bad hex string (\"g\" is no hex digit)";
    QTest::newRow("odd hex digits") << QByteArray(R"({"devices": [{"path": "a", "hfd": {"0": "012"}}]})")
                                    << "devices[0].hfd.0: bad hex string (odd number of digits)";
    // 256 is one above the largest index, 255.
    QTest::newRow("index 256") << QByteArray(R"({"devices": [{"path": "a", "properties": {"256": "00"}}]})")
                               << "devices[0].properties.256: index must be a decimal number 0..255";
    QTest::newRow("properties not an object") << QByteArray(R"({"devices": [{"path": "a", "properties": []}]})")
                                              << "devices[0].properties: expected an object of index to hex bytes";
    // 4098 hex digits are 2049 bytes, one over the 2048 a property holds.
    QTest::newRow("property too long")
        << (R"({"devices": [{"path": "a", "properties": {"1": ")" + QByteArray(2049 * 2, '0') + R"("}}]})")
        << "devices[0].properties.1: 2049 bytes, at most 2048";
    QTest::newRow("model bytes too long")
        << QByteArray(R"({"devices": [{"path": "a", "modelBytes": "000102030405060708090a0b0c0d0e0f1011"}]})")
        << "devices[0].modelBytes: 18 bytes, at most 17";
    QTest::newRow("unknown key") << QByteArray(R"({"devices": [{"path": "a", "colour": "red"}]})")
                                 << "devices[0].colour: unknown key";
    // A null array, unlike an empty one, tells refusedDescription to name a file that does not
    // exist.
    QTest::newRow("missing file") << QByteArray() << "cannot read the file: No such file or directory";
}

void SimPorthavenTest::refusedDescription()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fault);

    QString name;
    // isNull is true only for the "missing file" row's QByteArray().
    if (json.isNull()) {
        name = m_dir.filePath(QStringLiteral("absent.json"));
        qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(name));
    } else {
        name = useDevices(json);
    }
    // Capture starts before the first call that reads the file, so the refusal message lands in
    // it.
    StderrCapture capture(m_dir.filePath(QStringLiteral("stderr.txt")));
    const DeviceTable table = m_handler->listDevices();
    IoBlock block{};
    // The write also fails, and the expected capture has one line, so this second call logs
    // nothing new.
    const bool written = m_handler->writePropertyBlock(QString(), "a", 0, block, 1, 1);
    // Exact text: prefix, file name, fault and one newline.
    QCOMPARE(QString::fromUtf8(capture.text()), "porthaven-sim: " + name + ": " + fault + "\n");
    QCOMPARE(table.raw(), QByteArray(kTableSize, '\0'));
    QVERIFY(!written);

    // A second capture checks that listing again while the same refused file stays logs nothing.
    StderrCapture again(m_dir.filePath(QStringLiteral("stderr-again.txt")));
    QCOMPARE(m_handler->listDevices().count(), 0);
    // The same reason for Tavro's start page (dcDeviceFileProblem), once
    // more but not logged again; gone once the file is taken.
    const QString library = qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/libPorthaven.so");
    // Same file name and fault as the logged line, without the prefix and the newline.
    QCOMPARE(PorthavenDeviceFile::problem(library), name + ": " + fault);
    QCOMPARE(again.text(), QByteArray());
    // A new valid file clears the reported problem.
    useDevices(R"({"devices": []})");
    QCOMPARE(PorthavenDeviceFile::problem(library), QString());
}

void SimPorthavenTest::propertyRoundTrip_data()
{
    // An empty writer means no write at all, only the read.
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("readLength");
    QTest::addColumn<QByteArray>("read");

    QTest::newRow("same length") << "dcWriteProperty" << 5 << fromHex("010aff") << 3 << fromHex("010aff");
    QTest::newRow("shorter read") << "dcWriteProperty" << 5 << fromHex("01020304") << 2 << fromHex("0102");
    // Two bytes written, four read: the two bytes past the stored data read as 00.
    QTest::newRow("longer read pads 0") << "dcWriteProperty" << 200 << fromHex("0102") << 4 << fromHex("01020000");
    QTest::newRow("VYS writer") << "dcWritePropertyForVYS" << 7 << fromHex("0708") << 2 << fromHex("0708");
    // Nine bytes, of which only the first is non-zero, are stored and read back whole.
    QTest::newRow("start writer") << "dcWriteStartTr" << 21 << fromHex("050000000000000000") << 9
                                  << fromHex("050000000000000000");
    // An empty write replaces index 9's aa bb cc preset, so three zero bytes come back.
    QTest::newRow("empty write clears preset") << "dcWriteProperty" << 9 << QByteArray() << 3 << fromHex("000000");
    // Without a write, index 9 keeps the preset from kTwoDevices.
    QTest::newRow("preset, no write") << QString() << 9 << QByteArray() << 3 << fromHex("aabbcc");
    QTest::newRow("never written") << QString() << 10 << QByteArray() << 2 << fromHex("0000");
    // 2040 bytes, which is 2048 minus the 8 bytes before a property read's data.
    QTest::newRow("whole room after offset 8") << "dcWriteProperty" << 1 << QByteArray(2040, '\x11') << 2040
                                               << QByteArray(2040, '\x11');
}

void SimPorthavenTest::propertyRoundTrip()
{
    QFETCH(QString, writer);
    QFETCH(int, index);
    QFETCH(QByteArray, written);
    QFETCH(int, readLength);
    QFETCH(QByteArray, read);

    IoBlock block = blockOf(written);
    if (writer == "dcWriteProperty")
        QVERIFY(m_handler->writePropertyBlock(QString(), kMouse, 0, block, written.size(), index));
    else if (writer == "dcWritePropertyForVYS")
        QVERIFY(m_handler->writePropertyBlockForVYS(QString(), kMouse, 0, block, written.size(), index));
    else if (writer == "dcWriteStartTr")
        QVERIFY(m_handler->writeStartTrBlock(QString(), kMouse, 0, block, written.size(), index));

    const IoBlock result = m_handler->readPropertyBlock(QString(), kMouse, 0, readLength, index);
    // Property data is read from offset 8.
    QCOMPARE(hex(blockBytes(result, 8, readLength)), hex(read));
    // Everything after the requested length stays zero.
    QCOMPARE(blockBytes(result, 8 + readLength, kBlockSize - 8 - readLength),
             QByteArray(kBlockSize - 8 - readLength, '\0'));
    // The transfer memory is a separate one.
    QCOMPARE(blockBytes(m_handler->readHFDBlock(QString(), kMouse, 0, 2, index), 0, 2), QByteArray(2, '\0'));
}

void SimPorthavenTest::transferRoundTrip_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("readLength");
    QTest::addColumn<QByteArray>("read");

    // Bytes 0, 3, 6, …, each i × 3 kept to its low 8 bits by char.
    QByteArray frame(64, '\0');
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(i * 3);
    QTest::newRow("one frame") << true << 19 << frame << 64 << frame;
    QTest::newRow("preset answer") << false << 2 << QByteArray() << 2 << fromHex("5aa5");
    QTest::newRow("longer read pads 0") << true << 97 << fromHex("01020304") << 6 << fromHex("010203040000");
    // Transfer reads start at offset 0, so all 2048 bytes carry data.
    QTest::newRow("whole block") << true << 11 << QByteArray(2048, '\x7e') << 2048 << QByteArray(2048, '\x7e');
    // Length 0 writes and reads nothing and still succeeds.
    QTest::newRow("length 0") << true << 3 << QByteArray() << 0 << QByteArray();
}

void SimPorthavenTest::transferRoundTrip()
{
    QFETCH(bool, write);
    QFETCH(int, index);
    QFETCH(QByteArray, written);
    QFETCH(int, readLength);
    QFETCH(QByteArray, read);

    IoBlock block = blockOf(written);
    if (write)
        QVERIFY(m_handler->writeHFDBlock(QString(), kHfd, 0, block, written.size(), index));
    const IoBlock result = m_handler->readHFDBlock(QString(), kHfd, 0, readLength, index);
    QCOMPARE(hex(blockBytes(result, 0, readLength)), hex(read));
    // Everything after the requested length stays zero.
    QCOMPARE(blockBytes(result, readLength, kBlockSize - readLength), QByteArray(kBlockSize - readLength, '\0'));
    // The property memory is a separate one.
    QCOMPARE(blockBytes(m_handler->readPropertyBlock(QString(), kHfd, 0, 2, index), 8, 2), QByteArray(2, '\0'));
}

// Writes that name no device, or whose length does not fit the block, fail
// and change nothing.
void SimPorthavenTest::refusedTransfers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("length");

    QTest::newRow("empty path") << QString("") << 1;
    QTest::newRow("unknown path") << QString("\\\\?\\hid#vid_ffff&pid_ffff") << 1;
    // The upper-case copy of kMouse reaches no device, so paths are compared case by case.
    QTest::newRow("path in other case") << kMouse.toUpper() << 1;
    QTest::newRow("path with a tail") << kMouse + "x" << 1;
    QTest::newRow("negative length") << kMouse << -1;
    // 2049 is one above the block size.
    QTest::newRow("length 2049") << kMouse << 2049;
}

void SimPorthavenTest::refusedTransfers()
{
    QFETCH(QString, path);
    QFETCH(int, length);

    // Filled with 0x44 so a stored write would change the presets read back below.
    IoBlock block = blockOf(QByteArray(kBlockSize, '\x44'));
    QVERIFY(!m_handler->writePropertyBlock(QString(), path, 0, block, length, 9));
    QVERIFY(!m_handler->writePropertyBlockForVYS(QString(), path, 0, block, length, 9));
    QVERIFY(!m_handler->writeStartTrBlock(QString(), path, 0, block, length, 9));
    // Index 2 on this one call, because 2 is where kHfd has its preset.
    QVERIFY(!m_handler->writeHFDBlock(QString(), path, 0, block, length, 2));
    // kMouse's preset at index 9 and kHfd's at index 2 are unchanged after all four refused
    // writes.
    QCOMPARE(hex(blockBytes(m_handler->readPropertyBlock(QString(), kMouse, 0, 3, 9), 8, 3)), QByteArray("aa bb cc"));
    QCOMPARE(hex(blockBytes(m_handler->readHFDBlock(QString(), kHfd, 0, 2, 2), 0, 2)), QByteArray("5a a5"));
}

// Reads through the raw entry points into a buffer with guard bytes around
// the block: nothing is written outside the 2,048 bytes, a refused read
// writes nothing at all.
void SimPorthavenTest::readsStayInsideBlock_data()
{
    QTest::addColumn<bool>("property");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("writtenFrom");
    QTest::addColumn<int>("writtenTo");

    // Offset 8 plus 2040 bytes ends exactly at byte 2048.
    QTest::newRow("property 2040") << true << kMouse << 2040 << 1 << 8 << 2048;
    // 2048 is accepted but only bytes 8–2047 are written, as with 2040.
    QTest::newRow("property 2048 is cut at the block") << true << kMouse << 2048 << 1 << 8 << 2048;
    // 2049 is refused: result 0 and not one byte changed.
    QTest::newRow("property 2049 refused") << true << kMouse << 2049 << 0 << 0 << 0;
    QTest::newRow("property negative refused") << true << kMouse << -5 << 0 << 0 << 0;
    QTest::newRow("property unknown path") << true << "nothing" << 3 << 0 << 0 << 0;
    // Transfer reads begin at offset 0, so all 2048 bytes are written.
    QTest::newRow("transfer 2048") << false << kHfd << 2048 << 1 << 0 << 2048;
    QTest::newRow("transfer 2049 refused") << false << kHfd << 2049 << 0 << 0 << 0;
    QTest::newRow("transfer unknown path") << false << "nothing" << 3 << 0 << 0 << 0;
}

void SimPorthavenTest::readsStayInsideBlock()
{
    QFETCH(bool, property);
    QFETCH(QString, path);
    QFETCH(int, length);
    QFETCH(int, result);
    QFETCH(int, writtenFrom);
    QFETCH(int, writtenTo);

    // Both entry points are called through the dcReadProperty_t signature.
    auto read = reinterpret_cast<dcReadProperty_t>(
        m_library.resolve(property ? "dcReadProperty" : "dcReadHFDData"));
    QVERIFY(read);
    // 64 bytes of 0xee on each side of the block catch any write past its ends.
    constexpr int guard = 64;
    QByteArray buffer(guard + kBlockSize + guard, '\xee');
    auto *block = reinterpret_cast<std::uint8_t *>(buffer.data()) + guard;
    // Index 9: kMouse has its aa bb cc preset there, kHfd has nothing.
    QCOMPARE(read(reinterpret_cast<Path>(path.utf16()), block, 9, length), result);

    QByteArray expected(guard + kBlockSize + guard, '\xee');
    // Expected bytes: 0xee everywhere except zeros over the written range.
    expected.replace(guard + writtenFrom, writtenTo - writtenFrom, QByteArray(writtenTo - writtenFrom, '\0'));
    // A successful property read also carries the three preset bytes at offset 8.
    if (property && result)
        expected.replace(guard + 8, 3, fromHex("aabbcc"));
    QCOMPARE(buffer, expected);
}

// A host passing null pointers gets failures, never a crash.
void SimPorthavenTest::nullPointersFail()
{
    auto entry = [this](const char *name) { return m_library.resolve(name); };
    // Points into kMouse's UTF-16 data, which stays valid as long as kMouse does.
    const Path mouse = reinterpret_cast<Path>(kMouse.utf16());
    // Entry points other than the two at the end return 0 when given null pointers.
    QCOMPARE(reinterpret_cast<dcDevices_t>(entry("dcDevices"))(nullptr, nullptr), 0);
    QCOMPARE(reinterpret_cast<dcDeviceExist_t>(entry("dcDeviceExist"))(u"Vid_258a&Pid_ff12", nullptr), 0);
    QCOMPARE(reinterpret_cast<dcDeviceExist_t>(entry("dcDeviceExist"))(nullptr, nullptr), 0);
    QCOMPARE(reinterpret_cast<dcWriteProperty_t>(entry("dcWriteProperty"))(mouse, nullptr, 1, 1), 0);
    QCOMPARE(reinterpret_cast<dcWriteProperty_t>(entry("dcWriteProperty"))(nullptr, nullptr, 1, 1), 0);
    QCOMPARE(reinterpret_cast<dcReadProperty_t>(entry("dcReadProperty"))(mouse, nullptr, 1, 1), 0);
    QCOMPARE(reinterpret_cast<dcReadHFDData_t>(entry("dcReadHFDData"))(mouse, nullptr, 1, 1), 0);
    QCOMPARE(reinterpret_cast<dcNotifyDevice_t>(entry("dcNotifyDevice"))(mouse, nullptr, 2), 0);
    QCOMPARE(reinterpret_cast<dcWriteRom_t>(entry("dcWriteRom"))(mouse, nullptr, 1, 0), 0);
    QCOMPARE(reinterpret_cast<Reset_t>(entry("Reset"))(nullptr, 2, 0), 0);
    // dcEraseRom with a null path is expected to return non-zero.
    QVERIFY(reinterpret_cast<dcEraseRom_t>(entry("dcEraseRom"))(nullptr) != 0);
    // CheckRom with a null path returns -1, as it does once no boot loader is left.
    QCOMPARE(reinterpret_cast<CheckRom_t>(entry("CheckRom"))(nullptr, 1, 0), -1);
}

// The firmware update's road: boot loader in, found, erased, written,
// checked, finished, then no boot loader any more.
void SimPorthavenTest::bootLoaderAndRom()
{
    // The path findBootLoader reports once kMouse has been sent to its boot loader.
    const QString bootLoader = QStringLiteral(
        "\\\\?\\hid#vid_258a&pid_ff12#7&3f1e2d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    char16_t buffer[kBootLoaderPathUnits] = {};

    // Before any reset, no boot loader is found and the buffer's first unit stays NUL.
    QVERIFY(!m_handler->findBootLoader(buffer));
    QCOMPARE(buffer[0], u'\0');
    // Erasing fails on a device that is not in its boot loader.
    QVERIFY(!m_handler->eraseRom(QString(), kMouse, 0));

    // Sends reset mode 1, as the journalLines row "Reset to boot loader" shows.
    m_handler->enterBootLoader(QString(), kMouse, 0);
    QVERIFY(m_handler->findBootLoader(buffer));
    QCOMPARE(QString::fromUtf16(buffer), bootLoader);

    QVERIFY(m_handler->eraseRom(QString(), bootLoader, 0));
    // 2000 bytes of 0x01 at address 0.
    IoBlock block = blockOf(QByteArray(2000, '\x01'));
    QCOMPARE(m_handler->writeRomBlock(QString(), bootLoader, 0, block, 2000, 0), 1);
    block = blockOf(fromHex("0203"));
    // Bytes 02 03 at address 2000, right after the first block.
    QCOMPARE(m_handler->writeRomBlock(QString(), bootLoader, 0, block, 2, 2000), 1);
    // A zero-length write is accepted.
    QCOMPARE(m_handler->writeRomBlock(QString(), bootLoader, 0, block, 0, 2002), 1);
    // A block of 2049 bytes is refused.
    QCOMPARE(m_handler->writeRomBlock(QString(), bootLoader, 0, block, 2049, 0), 0);
    // the check value is the byte sum of the image's first `length` bytes
    QCOMPARE(m_handler->checkRom(QString(), bootLoader, 0, 2002, 0), 2000 + 2 + 3);
    // The first 1000 bytes are all 0x01, so their sum is 1000.
    QCOMPARE(m_handler->checkRom(QString(), bootLoader, 0, 1000, 0), 1000);
    QVERIFY(m_handler->eraseRom(QString(), bootLoader, 0));
    // Erasing zeros the image, so the sum drops to 0.
    QCOMPARE(m_handler->checkRom(QString(), bootLoader, 0, 2002, 0), 0);

    // After finishing, the boot loader is gone: erase, write and check all fail, and check returns
    // -1.
    m_handler->finishUpdateRom(QString(), bootLoader, 0);
    QVERIFY(!m_handler->findBootLoader(buffer));
    QVERIFY(!m_handler->eraseRom(QString(), bootLoader, 0));
    QCOMPARE(m_handler->writeRomBlock(QString(), bootLoader, 0, block, 2, 0), 0);
    QCOMPARE(m_handler->checkRom(QString(), bootLoader, 0, 2, 0), -1);
    // updateVersion succeeds for a listed device and fails for an unknown path.
    QVERIFY(m_handler->updateVersion(QString(), kMouse));
    QVERIFY(!m_handler->updateVersion(QString(), "nothing"));

    // Reset mode 1 enters, mode 2 leaves; other modes and unknown paths fail.
    QVERIFY(m_handler->reset(kMouse, 1, 0));
    QVERIFY(m_handler->findBootLoader(buffer));
    QVERIFY(m_handler->reset(kMouse, 2, 0));
    QVERIFY(!m_handler->findBootLoader(buffer));
    QVERIFY(!m_handler->reset(kMouse, 3, 0));
    QVERIFY(!m_handler->reset("nothing", 2, 0));
}

void SimPorthavenTest::bootLoaderPathCut_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("expected");

    // The rows show that 249 units fit along with the NUL, while 250 and longer are cut to 249.
    QTest::newRow("short") << 10 << 10;
    QTest::newRow("249 units fit with the NUL") << 249 << 249;
    QTest::newRow("250 units cut") << 250 << 249;
    QTest::newRow("600 units cut") << 600 << 249;
}

void SimPorthavenTest::bootLoaderPathCut()
{
    QFETCH(int, units);
    QFETCH(int, expected);

    const QString bootLoader = QStringLiteral("b").repeated(units);
    // The boot loader path comes from the description's bootLoaderPath key.
    useDevices(R"({"devices": [{"path": "a", "bootLoaderPath": ")" + bootLoader.toLatin1() + R"("}]})");
    // Mode 1 puts "a" into its boot loader.
    QVERIFY(m_handler->reset("a", 1, 0));

    // Sixteen extra units filled with '#' show whether anything is written past the NUL.
    char16_t buffer[kBootLoaderPathUnits + 16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    QVERIFY(m_handler->findBootLoader(buffer));
    QCOMPARE(QString::fromUtf16(buffer), bootLoader.left(expected));
    // Unit expected holds the NUL; every unit after it must still be '#'.
    for (int i = expected + 1; i < int(std::size(buffer)); ++i)
        QCOMPARE(buffer[i], u'#');
}

// One call each, and the exact line the journal holds afterwards.
void SimPorthavenTest::journalLines_data()
{
    QTest::addColumn<SimCall>("call");
    QTest::addColumn<QByteArray>("line");

    // The journal writes paths as UTF-8.
    const QByteArray m = kMouse.toUtf8();
    using H = devices_handler;
    // Each expected line gets the newline that ends it in the journal.
    auto add = [](const char *name, std::function<void(devices_handler &, QLibrary &)> run, const QByteArray &line) {
        QTest::newRow(name) << SimCall{std::move(run)} << line + "\n";
    };

    // Tab-separated: entry point, path, index, length, data as hex. A '-' marks a field the call
    // does not have.
    add("dcWriteProperty", [](H &h, QLibrary &) {
        IoBlock b = blockOf(fromHex("010aff"));
        h.writePropertyBlock(QString(), kMouse, 0, b, 3, 5);
    }, "dcWriteProperty\t" + m + "\t5\t3\t01 0a ff");
    // Index 0x105 is journalled as 5: only the low 8 bits are kept.
    add("dcWriteProperty index cut to 8 bits", [](H &h, QLibrary &) {
        IoBlock b = blockOf(fromHex("00"));
        h.writePropertyBlock(QString(), kMouse, 0, b, 1, 0x105);
    }, "dcWriteProperty\t" + m + "\t5\t1\t00");
    // The length is refused, so the data field is '-'.
    add("dcWriteProperty length refused", [](H &h, QLibrary &) {
        IoBlock b{};
        h.writePropertyBlock(QString(), kMouse, 0, b, 2049, 5);
    }, "dcWriteProperty\t" + m + "\t5\t2049\t-");
    add("dcWritePropertyForVYS", [](H &h, QLibrary &) {
        IoBlock b = blockOf(fromHex("1020"));
        h.writePropertyBlockForVYS(QString(), kMouse, 0, b, 2, 7);
    }, "dcWritePropertyForVYS\t" + m + "\t7\t2\t10 20");
    add("dcWriteStartTr", [](H &h, QLibrary &) {
        IoBlock b = blockOf(fromHex("05"));
        // Length 9 with one set byte: the eight zero bytes after it are journalled too.
        h.writeStartTrBlock(QString(), kHfd, 0, b, 9, 21);
    }, "dcWriteStartTr\t" + kHfd.toUtf8() + "\t21\t9\t05 00 00 00 00 00 00 00 00");
    add("dcWriteStartTr length 0", [](H &h, QLibrary &) {
        IoBlock b{};
        // Length 0 gives an empty data field, not '-'.
        h.writeStartTrBlock(QString(), kHfd, 0, b, 0, 2);
    }, "dcWriteStartTr\t" + kHfd.toUtf8() + "\t2\t0\t");
    add("dcWriteHFDData", [](H &h, QLibrary &) {
        IoBlock b = blockOf(fromHex("fe01"));
        h.writeHFDBlock(QString(), kHfd, 0, b, 2, 19);
    }, "dcWriteHFDData\t" + kHfd.toUtf8() + "\t19\t2\tfe 01");
    // Four bytes read from a three-byte preset end with 00.
    add("dcReadProperty", [](H &h, QLibrary &) { h.readPropertyBlock(QString(), kMouse, 0, 4, 9); },
        "dcReadProperty\t" + m + "\t9\t4\taa bb cc 00");
    // A read that reaches no device journals '-' as its data.
    add("dcReadProperty unknown path", [](H &h, QLibrary &) { h.readPropertyBlock(QString(), "", 0, 4, 9); },
        "dcReadProperty\t\t9\t4\t-");
    add("dcReadHFDData", [](H &h, QLibrary &) { h.readHFDBlock(QString(), kHfd, 0, 2, 2); },
        "dcReadHFDData\t" + kHfd.toUtf8() + "\t2\t2\t5a a5");
    // kTwoDevices lists two devices, so the result field is 2.
    add("dcDevices", [](H &h, QLibrary &) { h.listDevices(); }, "dcDevices\t2\t-\t-\t-");
    // findBootLoader goes through dcDeviceExist with this identifier.
    add("dcDeviceExist", [](H &h, QLibrary &) {
        char16_t buffer[kBootLoaderPathUnits] = {};
        h.findBootLoader(buffer);
    }, "dcDeviceExist\tVid_258a&Pid_ff12\t-\t-\t-");
    add("Reset", [](H &h, QLibrary &) { h.reset(kMouse, 2, 0); }, "Reset\t" + m + "\t2\t0\t-");
    add("Reset to boot loader", [](H &h, QLibrary &) { h.enterBootLoader(QString(), kMouse, 0); },
        "Reset\t" + m + "\t1\t0\t-");
    add("dcNotifyDevice", [](H &h, QLibrary &) {
        const std::uint8_t data[2] = {0x12, 0x34};
        h.notify(kMouse, data, 2);
    }, "dcNotifyDevice\t" + m + "\t-\t2\t12 34");
    add("UpdateVersion", [](H &h, QLibrary &) { h.updateVersion(QString(), kMouse); },
        "UpdateVersion\t" + m + "\t2\t17\t-");
    // The check value 0x12345678 is journalled as its bytes, low byte first.
    add("CheckRom", [](H &h, QLibrary &) { h.checkRom(QString(), kMouse, 0, 4000, 0x12345678); },
        "CheckRom\t" + m + "\t-\t4000\t78 56 34 12");
    add("dcEraseRom", [](H &h, QLibrary &) { h.eraseRom(QString(), kMouse, 0); }, "dcEraseRom\t" + m + "\t-\t-\t-");
    add("dcWriteRom", [](H &h, QLibrary &) {
        IoBlock b = blockOf(fromHex("aabbcc"));
        h.writeRomBlock(QString(), kMouse, 0, b, 3, 2000);
    }, "dcWriteRom\t" + m + "\t2000\t3\taa bb cc");
    add("FinishUpdateRom", [](H &h, QLibrary &) { h.finishUpdateRom(QString(), kMouse, 0); },
        "FinishUpdateRom\t" + m + "\t-\t-\t-");
    // Tab and newline in a path are written as \x09 and \x0a, so each call stays one line with its
    // tab-separated fields.
    add("control characters in a path", [](H &h, QLibrary &) { h.eraseRom(QString(), "a\tb\nc", 0); },
        "dcEraseRom\ta\\x09b\\x0ac\t-\t-\t-");
    // A non-ASCII path is written as its UTF-8 bytes, without escapes.
    add("non-ASCII path as UTF-8", [](H &h, QLibrary &) { h.eraseRom(QString(), QString::fromUtf8("\xc3\xa9"), 0); },
        "dcEraseRom\t\xc3\xa9\t-\t-\t-");
    // These entry points are called with no arguments; each returns 0 and journals only its name.
    for (const char *name : {"DeviceData", "dcReadAddress", "dcWriteAddress", "BootLoader", "dcNotifyRGBDevice",
                             "Open_vidpid", "ColseHandler", "dcWriteDeviceProperty"}) {
        add(name, [name](H &, QLibrary &library) {
            auto f = reinterpret_cast<std::int32_t (*)()>(library.resolve(name));
            QCOMPARE(f(), 0);
        }, QByteArray(name) + "\t-\t-\t-\t-");
    }
}

void SimPorthavenTest::journalLines()
{
    QFETCH(SimCall, call);
    QFETCH(QByteArray, line);

    m_handler->listDevices(); // read the description before the journal starts
    // The journal starts after the listing, so it holds only the call's line.
    startJournal();
    call.run(*m_handler, m_library);
    // Compares the whole file, including the final newline, so exactly one line was written.
    QCOMPARE(journal(), line);
}

// Several threads writing at once: every call gives one whole line.
void SimPorthavenTest::journalFromThreads()
{
    // 8 threads × 200 calls should give 1600 lines.
    constexpr int threads = 8;
    constexpr int calls = 200;
    m_handler->listDevices();
    startJournal();

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < calls; ++i) {
                // Lengths from 1 to 300 vary with each call, so lines written over one another
                // would break the length check below.
                const int length = 1 + (i * 37 + t) % 300;
                IoBlock block = blockOf(QByteArray(length, char(t)));
                // The thread number is the index, so the journalled index tells which thread wrote
                // the line.
                m_handler->writePropertyBlock(QString(), kMouse, 0, block, length, t);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    // A file ending in a newline splits into one more piece than it has lines, and that last piece
    // is empty.
    const QList<QByteArray> lines = journal().split('\n');
    QCOMPARE(lines.size(), threads * calls + 1);
    QCOMPARE(lines.last(), QByteArray());
    // The index is one digit, since threads 0–7 write; the data is hex pairs separated by single
    // spaces.
    const QRegularExpression shape("^dcWriteProperty\\t(.*)\\t(\\d)\\t(\\d+)\\t((?:[0-9a-f]{2} )*[0-9a-f]{2})$");
    QVector<int> perThread(threads, 0);
    for (int i = 0; i < lines.size() - 1; ++i) {
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).left(200).constData());
        QCOMPARE(match.captured(1), kMouse);
        const int t = match.captured(2).toInt();
        const QString bytes = match.captured(4);
        // n bytes as spaced hex take 3n − 1 characters.
        QCOMPARE(bytes.size() + 1, 3 * match.captured(3).toInt());
        // Every data byte equals the thread's number, as written.
        QCOMPARE(bytes.toLatin1(), hex(QByteArray(match.captured(3).toInt(), char(t))));
        ++perThread[t];
    }
    // Each thread's 200 calls each appear as exactly one line.
    QCOMPARE(perThread, QVector<int>(threads, calls));
}

// Runs the test object without a GUI application object.
QTEST_GUILESS_MAIN(SimPorthavenTest)
#include "tst_sim_porthaven.moc"

// The Porthaven binding against libraries that lack some or all entry
// points: every wrapper over a missing name reports its failure value and
// calls nothing; the names that are there work.
#include "client/devices/devices_handler.h"

#include <QLibrary>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <numeric>

using namespace porthaven;

using WrapperCall = std::function<qint64(devices_handler &)>;
// Declaring the function type as a metatype lets a QtTest data column carry a different lambda in
// each row, which QFETCH then hands back to the test slot.
Q_DECLARE_METATYPE(WrapperCall)

namespace {

const QString kPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0012&mi_01&col02#7&1&0&0001");

// Adds up every byte of a returned block, so a block left all zero sums to 0; after the partial
// library's dcReadProperty fills 4 bytes with 0xab, the sum is 4 × 0xab as long as the rest of the
// block stays zero.
qint64 blockSum(const IoBlock &block)
{
    return std::accumulate(block.cbegin(), block.cend(), qint64(0));
}

// An unset TAVRO_TEST_BIN gives "/" followed by the file name, which then fails to load.
QString binPath(const char *file)
{
    return qEnvironmentVariable("TAVRO_TEST_BIN") + QLatin1Char('/') + QLatin1String(file);
}

} // namespace

class SimBindingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wrappers_data();
    void wrappers();
    void boundNames_data();
    void boundNames();
    void enterBootLoaderNeedsBothNames();
    void usageFilterBytes();
    void brokenLibraryIsNotLoaded();
    void defaultNameFindsTheSimulator();

private:
    // Built once in initTestCase with the test object as parent, and shared by every slot, so
    // calls made by earlier slots (such as Reset) stay counted in later ones.
    devices_handler *m_missing = nullptr;
    devices_handler *m_partial = nullptr;
    devices_handler *m_full = nullptr;
};

void SimBindingTest::initTestCase()
{
    // The expected warning must be registered before the constructor that prints it; if the
    // missing library produced no such warning, QtTest would fail the slot for a message that
    // never came.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Porthaven not loaded"));
    m_missing = new devices_handler(QStringLiteral("NoSuchPorthavenLibrary"), this);
    m_partial = new devices_handler(binPath("libPartialPorthaven.so"), this);
    m_full = new devices_handler(binPath("libPorthaven.so"), this);
    QVERIFY(!m_missing->isLoaded());
    QVERIFY(m_partial->isLoaded());
    QVERIFY(m_full->isLoaded());
}

// Each row: one wrapper call, its outcome as a number, once against the
// missing library and once against the partial one.
void SimBindingTest::wrappers_data()
{
    QTest::addColumn<bool>("partial");
    QTest::addColumn<WrapperCall>("call");
    QTest::addColumn<qint64>("expected");

    // Each row names one wrapper call and its encoded outcome for both the missing and the partial
    // library; the loop below turns it into two test rows.
    struct Row
    {
        const char *name;
        WrapperCall call;
        qint64 missing;
        qint64 partial;
    };
    const QVector<Row> rows = {
        {"listDevices count", [](devices_handler &h) { return qint64(h.listDevices().count()); }, 0, 1},
        {"listDevices battery", [](devices_handler &h) { return qint64(h.listDevices().battery(0)); }, 0, 42},
        {"listDevices table bytes", [](devices_handler &h) {
             // Encodes size × 1000 + zero bytes: an untouched table of kTableSize zero bytes gives
             // kTableSize × 1001, and the partial library's count byte and battery byte of 42
             // remove two zeros, giving kTableSize × 1001 − 2.
             const QByteArray raw = h.listDevices().raw();
             return qint64(raw.size()) * 1000 + raw.count('\0');
         }, qint64(kTableSize) * 1001, qint64(kTableSize) * 1001 - 2},
        {"findBootLoader", [](devices_handler &h) {
             char16_t buffer[kBootLoaderPathUnits];
             std::fill(std::begin(buffer), std::end(buffer), u'x');
             // Encoded as found × 10 + (first and last units still 'x'): the expected 1 for both
             // libraries means nothing was found and the buffer was not written.
             const bool found = h.findBootLoader(buffer);
             // the buffer must be left alone when nothing was found
             return qint64(found) * 10 + (buffer[0] == u'x' && buffer[kBootLoaderPathUnits - 1] == u'x');
         }, 1, 1},
        {"reset", [](devices_handler &h) { return qint64(h.reset(kPath, 2, 0)); }, 0, 1},
        {"notify", [](devices_handler &h) {
             const std::uint8_t data[2] = {1, 2};
             return qint64(h.notify(kPath, data, 2));
         }, 0, 0},
        {"updateVersion", [](devices_handler &h) { return qint64(h.updateVersion(QString(), kPath)); }, 0, 0},
        {"eraseRom", [](devices_handler &h) { return qint64(h.eraseRom(QString(), kPath, 0)); }, 0, 1},
        {"writeRomBlock", [](devices_handler &h) {
             IoBlock block{};
             return qint64(h.writeRomBlock(QString(), kPath, 0, block, 16, 0));
         }, 0, 0},
        {"checkRom", [](devices_handler &h) { return qint64(h.checkRom(QString(), kPath, 0, 16, 99)); }, 0, 0},
        {"writePropertyBlock", [](devices_handler &h) {
             IoBlock block{};
             return qint64(h.writePropertyBlock(QString(), kPath, 0, block, 3, 5));
         }, 0, 1},
        {"writePropertyBlockForVYS", [](devices_handler &h) {
             IoBlock block{};
             return qint64(h.writePropertyBlockForVYS(QString(), kPath, 0, block, 3, 5));
         }, 0, 0},
        {"writeStartTrBlock", [](devices_handler &h) {
             IoBlock block{};
             return qint64(h.writeStartTrBlock(QString(), kPath, 0, block, 9, 21));
         }, 0, 0},
        {"writeHFDBlock", [](devices_handler &h) {
             IoBlock block{};
             return qint64(h.writeHFDBlock(QString(), kPath, 0, block, 64, 19));
         }, 0, 0},
        {"readPropertyBlock", [](devices_handler &h) {
             return blockSum(h.readPropertyBlock(QString(), kPath, 0, 4, 5));
         }, 0, 4 * 0xab},
        {"readHFDBlock", [](devices_handler &h) {
             return blockSum(h.readHFDBlock(QString(), kPath, 0, 4, 5));
         }, 0, 0},
    };
    for (const Row &row : rows) {
        QTest::addRow("missing library: %s", row.name) << false << row.call << row.missing;
        QTest::addRow("partial library: %s", row.name) << true << row.call << row.partial;
    }
}

void SimBindingTest::wrappers()
{
    QFETCH(bool, partial);
    QFETCH(WrapperCall, call);
    QFETCH(qint64, expected);
    // The same lambda runs against either handler, chosen by the row's flag.
    QCOMPARE(call(partial ? *m_partial : *m_missing), expected);
}

void SimBindingTest::boundNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<bool>("full");
    static const QStringList partialNames = {"dcDevices", "Reset", "dcWriteProperty", "dcReadProperty",
                                             "dcEraseRom"};
    // One row per entry-point name; only the five names the partial library exports expect it to
    // be bound, and the full library expects all of them.
    for (const char *name : kEntryPointNames)
        QTest::newRow(name) << QString::fromLatin1(name) << partialNames.contains(QLatin1String(name)) << true;
}

void SimBindingTest::boundNames()
{
    QFETCH(QString, name);
    QFETCH(bool, partial);
    QFETCH(bool, full);
    // The name comes from the same table, so std::find locates it; its position is the index
    // isBound takes.
    const int index = int(std::find(std::begin(kEntryPointNames), std::end(kEntryPointNames), name)
                          - std::begin(kEntryPointNames));
    QVERIFY(index < kEntryPointCount);
    QVERIFY(!m_missing->isBound(index));
    QCOMPARE(m_partial->isBound(index), partial);
    QCOMPARE(m_full->isBound(index), full);
}

// The partial library has Reset but no BootLoader: switching to the boot
// loader must then call nothing, while a plain reset does call Reset.
void SimBindingTest::enterBootLoaderNeedsBothNames()
{
    // This opens the same file m_partial already loaded, so the counter read here is the one the
    // handler's Reset calls raise.
    QLibrary library(binPath("libPartialPorthaven.so"));
    auto resetCalls = reinterpret_cast<int (*)()>(library.resolve("partialResetCalls"));
    QVERIFY(resetCalls);

    // Earlier slots have already called Reset, so the check compares against the count taken just
    // before.
    const int before = resetCalls();
    m_partial->enterBootLoader(QString(), kPath, 0);
    QCOMPARE(resetCalls(), before);
    QVERIFY(m_partial->reset(kPath, 1, 0));
    QCOMPARE(resetCalls(), before + 1);
}

// The 80-byte list handed to dcDevices: (usage 1, page 0xFFA0), (usage 1,
// page 0xFFAA), then 18 empty entries, all little-endian.
void SimBindingTest::usageFilterBytes()
{
    QLibrary library(binPath("libPartialPorthaven.so"));
    auto lastFilter = reinterpret_cast<void (*)(std::uint8_t *)>(library.resolve("partialLastFilter"));
    QVERIFY(lastFilter);

    m_partial->listDevices();
    // The buffer is prefilled with 0x55 so that any byte the library fails to copy shows up as a
    // mismatch.
    QByteArray filter(kFilterSize, '\x55');
    lastFilter(reinterpret_cast<std::uint8_t *>(filter.data()));
    QCOMPARE(filter.toHex(), (QByteArray::fromHex("0100a0ff0100aaff") + QByteArray(72, '\0')).toHex());
}

// A file by the library's name that is no library: nothing loads, nothing
// crashes, every wrapper reports failure.
void SimBindingTest::brokenLibraryIsNotLoaded()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile broken(folder.filePath("libPorthaven.so"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The literal is split after \x7f because a hex escape would otherwise also swallow the
    // following E and F, which are hex digits.
    broken.write("\x7f" "ELF but not really a library");
    broken.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Porthaven not loaded"));
    // No parent: the handler lives on the stack and is destroyed when the slot ends.
    devices_handler handler(broken.fileName(), nullptr);
    QVERIFY(!handler.isLoaded());
    QCOMPARE(handler.listDevices().count(), 0);
    QCOMPARE(blockSum(handler.readPropertyBlock(QString(), kPath, 0, 4, 5)), qint64(0));
    IoBlock block{};
    QVERIFY(!handler.writePropertyBlock(QString(), kPath, 0, block, 3, 5));
}

// The test programs sit next to the library, where Tavro looks first.
void SimBindingTest::defaultNameFindsTheSimulator()
{
    // The default constructor finds libPorthaven.so by its default name; every entry point being
    // bound shows it is the full simulator.
    devices_handler handler;
    QVERIFY(handler.isLoaded());
    for (int i = 0; i < kEntryPointCount; ++i)
        QVERIFY2(handler.isBound(i), kEntryPointNames[i]);
}

// A QCoreApplication suffices, since no widgets are made.
QTEST_GUILESS_MAIN(SimBindingTest)
#include "tst_sim_binding.moc"

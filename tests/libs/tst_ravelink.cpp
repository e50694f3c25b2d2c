// The receiver library's protocol against the simulated receiver: each
// operation's report bytes (golden, from the device's journal), its
// results, the service thread's device report messages, and what it does
// with faults and bad input.
#include "libs/ravelink/CDrv5173.h"
#include "sim/hid/ReceiverFirmware.h"
#include "tests/support/HidSimSupport.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

using hidsim::ReceiverFirmware;
using hidsim::SimFault;
using ravelink::MouseConfig;
using ravelink_lib::CDrv5173;

namespace {

// The window handle start() hands to initDevice. serviceThreadPostsDeviceReports expects the
// service thread's messages to name it even after a later initDevice with another handle, until
// unInitDevice starts a new thread.
constexpr std::uintptr_t kWindow = 0x4A00007;

// The host's default record: entries k = mode k, values 3 and 4, eight
// colours; four DPI stages; current stage 1; report rate 0x500.
MouseConfig defaultRecord()
{
    MouseConfig c;
    // Zeroing first means every field the lines below leave alone starts at 0, so record("") and
    // every expected byte in setConfig_data follow from these assignments alone.
    std::memset(&c, 0, sizeof c);
    static const std::uint32_t colours[8] = {0xFF0000, 0x00FF00, 0xFF0000, 0xFF00FF,
                                             0x00FFFF, 0xFFFF00, 0xFFFFFF, 0x0080FF};
    // Entry 2 carries mode code 2, which kHostDefaultLighting shows as "61: 02". Rows that select
    // another entry swap that byte, e.g. entry 5 gives "61: 05".
    c.selectedLighting = 2;
    // Ten entries, indices 0..9. The row "selected=10" names an index past them, and setConfig
    // then writes only the DPI part.
    for (int k = 0; k < 10; ++k) {
        c.lighting[k].modeCode = k;
        c.lighting[k].lowNibble = 3;
        c.lighting[k].highNibble = 4;
        std::memcpy(c.lighting[k].colours, colours, sizeof colours);
        // Entry 2 gets 1, entries 3 and 6 get 7, entry 7 gets 2, and every other entry gets 0.
        c.lighting[k].colourCount = k == 2 ? 1 : k == 3 || k == 6 ? 7 : k == 7 ? 2 : 0;
    }
    // Byte 3 of the written data holds stage + 1 in its high nibble and the stage count in its low
    // one. Stage 1 with four stages gives 0x24, the "03 24" in kHostDefaultDpi.
    c.currentDpiStage = 1;
    // Each stage is {x, y, colour}. Without separate X and Y, the x values 11, 19, 39 and 49
    // appear as "0b 13 27 31" from byte 5. The colours go three bytes each from byte 45, lowest
    // byte first, so stage 1's 0xFF0000 is "00 00 ff" at bytes 48..50.
    c.dpi[0] = {11, 11, 0x0000FF};
    c.dpi[1] = {19, 19, 0xFF0000};
    c.dpi[2] = {39, 39, 0x00FF00};
    c.dpi[3] = {49, 49, 0xFF00FF};
    c.dpiStageCount = 4;
    // 0x500 maps to rate nibble 3 in byte 2. 0x1000 gives 4, and a value the driver does not know,
    // such as decimal 1000, also gives 3.
    c.reportRate = 0x500;
    return c;
}

// The default record changed by "name=value" pairs: selected, count,
// current, separate, rate, mode<k>, x<j>, y<j>.
MouseConfig record(const QString &changes)
{
    MouseConfig c = defaultRecord();
    // Splitting on spaces and skipping empty parts makes record("") the default record.
    for (const QString &pair : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString name = pair.section(QLatin1Char('='), 0, 0);
        // Base 0 lets one row mix "rate=0x1000" (hex) with "current=-2" and "count=12" (decimal).
        const int value = pair.section(QLatin1Char('='), 1).toInt(nullptr, 0);
        // Only the mode, x and y branches use the index, taken from the first digit on. "mode2"
        // gives 2 and "y9" gives 9.
        const int index = name.mid(name.indexOf(QRegularExpression("\\d"))).toInt();
        if (name == "selected") c.selectedLighting = value;
        else if (name == "count") c.dpiStageCount = value;
        else if (name == "current") c.currentDpiStage = value;
        else if (name == "separate") c.separateXY = value;
        else if (name == "rate") c.reportRate = value;
        else if (name.startsWith("mode")) c.lighting[index].modeCode = value;
        else if (name.startsWith("x")) c.dpi[index].x = value;
        else if (name.startsWith("y")) c.dpi[index].y = value;
        else qFatal("unknown record change %s", qPrintable(name));
    }
    return c;
}

// A command report as the journal shows it: report id 05, five bytes, then two zero bytes.
// commandReply is the same shape for the device's answer.
QString command(const QString &c) { return "set cmd 05 " + c + " 00 00"; }
QString commandReply(const QString &r) { return "get cmd 05 " + r + " 00 00"; }
// The expected read of a profile's general data: a 520-byte data report with header "08 <cmd>" and
// the given layout placed from offset 8.
QString dataRead(const QString &cmd, const QString &general)
{
    return "get data " + report(520, "08 " + cmd, 8, general);
}
// The write header ends "00 92". 0x92 is 146, the count of general-data bytes written. The key
// matrix write uses "00 50" in the same place, 0x50 being its 80 bytes.
QString dataWrite(const QString &cmd, const QString &general)
{
    return "set data " + report(520, "08 " + cmd + " 00 92", 8, general);
}

} // namespace

// Qt runs init before and cleanup after each test function, so every test gets a fresh simulated
// backend and a fresh driver with no devices plugged.
class RavelinkTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setConfig_data();
    void setConfig();
    void setConfigNullRecord();
    void setKeyMatrix_data();
    void setKeyMatrix();
    void setKeyMatrixNullPointers();
    void macroBufferWrittenBeforeMatrix();
    void deviceOnline_data();
    void deviceOnline();
    void power_data();
    void power();
    void testLed_data();
    void testLed();
    void testLedRetriesOnceAfterPlugOut_data();
    void testLedRetriesOnceAfterPlugOut();
    void resetLed();
    void findDevice_data();
    void findDevice();
    void deviceCode_data();
    void deviceCode();
    void badReplies_data();
    void badReplies();
    void deviceGoneMidOperation();
    void oneServiceThread();
    void serviceThreadPostsDeviceReports();
    void settingsChangeReportedByTheMouse();
    void handlesCloseOnlyWhenUnused();
    void operationsNeverInterleave();
    void searchLogged();
    void levelFourTraces();
    void levelZeroLogsNothing();

private:
    void start(const QString &device = "receiver");
    void setGeneral(int profile, const QString &layout);
    void receiver(const std::function<void(ReceiverFirmware &)> &f);

    // The simulated HID devices. Their journal records each report exchange as text lines that the
    // tests compare.
    std::unique_ptr<SimDevices> m_sim;
    LogCapture m_capture;
    std::unique_ptr<devlib::DebugLog> m_log;
    // Collects, in order, each pause the driver asks for. Tests compare these lists, such as {50,
    // 50, 50} for one setConfig.
    PauseRecorder m_pauses;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<CDrv5173> m_drv;
    // The firmware name start() plugged. receiver() and setGeneral look it up by this name.
    QString m_device;
};

// The driver takes the backend, the log, the pause recorder and the message recorder by reference.
// Everything it uses is therefore built before it.
void RavelinkTest::init()
{
    m_sim = std::make_unique<SimDevices>();
    m_log = std::make_unique<devlib::DebugLog>(m_capture.environment());
    m_messages = std::make_unique<MessageRecorder>();
    m_drv = std::make_unique<CDrv5173>(m_sim->backend, *m_log, m_pauses, *m_messages);
}

void RavelinkTest::cleanup()
{
    // The driver goes first because it refers to the objects reset after it. Destroying it also
    // joins its service thread, as handlesCloseOnlyWhenUnused shows, so no thread outlives the
    // backend.
    m_drv.reset();
    m_messages.reset();
    m_log.reset();
    m_sim.reset();
    // m_pauses and m_capture are plain members that outlive each test, so they are emptied here.
    // briefly is turned back off after operationsNeverInterleave sets it.
    m_pauses.take();
    m_pauses.briefly = false;
    m_capture.take();
}

// "receiver" plugs PID 002E, while any other name here ("receiver-b") gives 002F.
void RavelinkTest::start(const QString &device)
{
    m_device = device;
    m_sim->backend.plug(hidsim::SimulatedHidBackend::makeFirmware(device.toStdString()));
    const QString pid = device == "receiver" ? "002E" : "002F";
    // COL01 becomes "cmd", COL02 "data" and COL03 "notify", the words in journal lines. Faults
    // aimed at "COL02" therefore hit the data interface.
    for (int c = 1; c <= 3; ++c)
        m_sim->name(QStringLiteral("sim/%1#VID_258A&PID_%2&MI_01&COL0%3").arg(device, pid).arg(c),
                    QStringList{"cmd", "data", "notify"}.at(c - 1));
    // Turned off so that setConfig and the other writes send no notify report unless a test turns
    // it back on, as settingsChangeReportedByTheMouse does.
    receiver([](ReceiverFirmware &f) { f.notifyOnWrite = false; });
    // Clearing the journal and pauses after the search leaves each test with only its own
    // exchanges.
    QCOMPARE(m_drv->initDevice(kWindow), 1);
    m_sim->takeJournal();
    m_pauses.take();
}

void RavelinkTest::receiver(const std::function<void(ReceiverFirmware &)> &f)
{
    // The static_cast relies on start() having plugged one of the receiver firmwares.
    m_sim->backend.inspect(m_device.toStdString(), [&](hidsim::SimFirmware &fw) {
        f(static_cast<ReceiverFirmware &>(fw));
    });
}

// Fills a profile's general data in the firmware before a read. Profiles are counted from 1, so
// profile 1 is generalData[0]. The layout text "offset: bytes; ..." becomes kGeneralDataSize
// bytes, and the rest are 0.
void RavelinkTest::setGeneral(int profile, const QString &layout)
{
    const auto bytes = sparseBytes(ReceiverFirmware::kGeneralDataSize, layout);
    receiver([&](ReceiverFirmware &f) {
        std::copy(bytes.begin(), bytes.end(), f.generalData[std::size_t(profile - 1)].begin());
    });
}

void RavelinkTest::setConfig_data()
{
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("stored");  // profile 1's general data before
    QTest::addColumn<QString>("written"); // the 146 bytes written

    // An empty stored column means the firmware's profile 1 data starts all zero.
    QTest::newRow("host default: rate nibble 3, stage 1 of 4, mask f0, four values, lighting")
        << "" << "" << kHostDefaultDpi + "; " + kHostDefaultLighting;
    // Stored bits outside what the record sets survive. Byte 2's 0x70 keeps its high nibble and
    // takes rate nibble 3, giving 0x73, and 0x50 at byte 91 likewise becomes 0x53.
    QTest::newRow("bits the record does not name are kept")
        << "" << "2: 70; 91: 50; 93: 05; 145: f4"
        << kHostDefaultDpi + "; 2: 73; " + kHostDefaultLighting + "; 91: 53; 93: 45; 145: f4";
    QTest::newRow("stage colours run through byte 68, before the lighting's bytes")
        << "" << "60: 11 22 33 44 55 66 77 88 99"
        << kHostDefaultDpi + "; " + kHostDefaultLighting;
    // Stage colours run through byte 68 (stages 5..7: 0 here); the
    // lighting bytes after them stay as read.
    QTest::newRow("selected index 10: DPI part, lighting bytes as read")
        << "selected=10" << "61: 11 22 33; 69: 01; 100: 44; 133: 55; 144: 66 77"
        << kHostDefaultDpi + "; 69: 01; 100: 44; 133: 55; 144: 66 77";
    // Entry 2 is the selected one. With its mode code at -1, bytes 92 and 144 come back exactly as
    // read.
    QTest::newRow("selected entry with mode code -1: no lighting byte written")
        << "mode2=-1" << "92: 11; 144: 66 77" << kHostDefaultDpi + "; 92: 11; 144: 66 77";
    // Mode code 0 writes byte 61 as 00 and replaces the stored 0xf4 at byte 145 with 0x03.
    QTest::newRow("selected mode code 0 sets byte 145 to 3")
        << "selected=0" << "145: f4"
        << kHostDefaultDpi + "; " + QString(kHostDefaultLighting).replace("61: 02", "61: 00") + "; 145: 03";
    // Byte 2 becomes 0x83, rate nibble 3 plus bit 7. Byte 3 becomes 0x23 (stage 1 + 1, three
    // stages) and byte 4 becomes 0xf8. Bytes 5..10 pair x and y per stage: 11 12, 19 20, 39 40.
    QTest::newRow("separate X and Y, 3 stages: X0 Y0 X1 Y1 X2 Y2, bit 7")
        << "selected=10 separate=1 count=3 y0=12 y1=20 y2=40"
        << "" << "0: 64 00 83 23 f8 0b 0c 13 14 27 28; 45: ff 00 00 00 00 ff 00 ff 00 ff 00 ff";
    QTest::newRow("report rate 0x1000: nibble 4")
        << "selected=10 rate=0x1000" << "" << QString(kHostDefaultDpi).replace("64 00 03", "64 00 04");
    QTest::newRow("unknown report rate: nibble 3")
        << "selected=10 rate=1000" << "" << kHostDefaultDpi;
    // Byte 3 becomes 0x2a, a count of 10. The stage bytes cover 5..20 and are written in full, so
    // the stored 0xee at byte 20 comes back 0 and byte 4 is 00.
    QTest::newRow("stage count 12 clamped to the record's 10")
        << "selected=10 count=12" << "20: ee"
        << "0: 64 00 03 2a 00 0b 13 27 31; 45: ff 00 00 00 00 ff 00 ff 00 ff 00 ff";
    // Sixteen bytes, 5..20, hold eight X/Y pairs, so byte 3's count nibble is 8. Stages 8 and 9,
    // with x9=99, are dropped, and byte 21's stored 0xee is kept.
    QTest::newRow("separate X and Y with 10 stages: the 8 that fit bytes 5..20")
        << "selected=10 separate=1 count=10 x9=99 y9=99" << "21: ee"
        << "0: 64 00 83 28 00 0b 0b 13 13 27 27 31 31; 21: ee; 45: ff 00 00 00 00 ff 00 ff 00 ff 00 ff";
    // Any int a host puts there: stage + 1 computed unsigned, its low four
    // bits in the byte.
    QTest::newRow("current stage 2147483647: high nibble 0")
        << "selected=10 current=2147483647" << "" << QString(kHostDefaultDpi).replace("03 24", "03 04");
    // 2147483647 + 1 as unsigned is 0x80000000, whose low four bits are 0, giving byte 3 = 0x04.
    QTest::newRow("current stage -2: high nibble f")
        << "selected=10 current=-2" << "" << QString(kHostDefaultDpi).replace("03 24", "03 f4");
    // -2 + 1 is 0xFFFFFFFF as unsigned, and its low nibble f gives 0xf4.
    QTest::newRow("negative stage count: none")
        << "selected=10 count=-3" << "5: 99"
        << "0: 64 00 03 20 ff; 45: ff 00 00 00 00 ff 00 ff 00 ff 00 ff";
}

// setConfig always makes three exchanges in this order. First comes command 0x11, where testLed
// shows 0x21 for profile 2. Then the general data is read, and then the merged 146 bytes are
// written, each step followed by a pause of 50.
void RavelinkTest::setConfig()
{
    QFETCH(QString, changes);
    QFETCH(QString, stored);
    QFETCH(QString, written);
    start();
    setGeneral(1, stored);
    const MouseConfig config = record(changes);
    QCOMPARE(m_drv->setConfig(&config), 1);
    QCOMPARE(m_sim->takeJournal(),
             (QStringList{command("11 00 00 00 00"), dataRead("11", stored), dataWrite("11", written)}));
    QCOMPARE(m_pauses.take(), (std::vector<int>{50, 50, 50}));
}

void RavelinkTest::setConfigNullRecord()
{
    start();
    // A null record counts as success and touches no interface.
    QCOMPARE(m_drv->setConfig(nullptr), 1);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void RavelinkTest::setKeyMatrix_data()
{
    QTest::addColumn<QList<quint32>>("entries"); // entries 0.. of the array
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<quint32>>("after");   // the caller's entries afterwards
    QTest::addColumn<QString>("matrix");         // the 80 matrix bytes written; empty: nothing written

    // The media code sits in bits 8..15. 0x2222 carries code 0x22 = 34, and the driver rewrites
    // the caller's entry in place to 0x0822.
    QTest::newRow("media code 34 becomes 0x00000822")
        << QList<quint32>{0x2222} << 0 << QList<quint32>{0x0822} << "0: 22 08";
    QTest::newRow("media code 33 becomes 0x00010022")
        << QList<quint32>{0x2122} << 0 << QList<quint32>{0x00010022} << "0: 22 00 01";
    // The bad second entry stops the call before any write, but the first entry has already been
    // rewritten to 0x0822.
    QTest::newRow("media code 41: nothing written, -1; earlier entries stay replaced")
        << QList<quint32>{0x2222, 0x2922} << -1 << QList<quint32>{0x0822, 0x2922} << "";
    QTest::newRow("media code 0: -1") << QList<quint32>{0x0022} << -1 << QList<quint32>{0x0022} << "";
    QTest::newRow("macro id 11 skipped, the matrix still written")
        << QList<quint32>{0x0B70} << 0 << QList<quint32>{0x0B70} << "0: 70 0b";
    QTest::newRow("mouse, key and the host's macro entry passed on")
        << QList<quint32>{0x0111, 0x00041021, 0x00010002} << 0 << QList<quint32>{0x0111, 0x00041021, 0x00010002}
        << "0: 11 01 00 00 21 10 04 00 02 00 01 00";
    // The matrix holds 20 entries of four bytes, lowest byte first. Entry 19 (0x0111) therefore
    // lands at bytes 76..77, and entry 20's bad media code is never checked.
    QTest::newRow("only entries 0..19 are sent; a media code past them is not looked at")
        << (QList<quint32>() << QVector<quint32>(19, 0).toList() << 0x0111 << 0x2922) << 0
        << (QList<quint32>() << QVector<quint32>(19, 0).toList() << 0x0111 << 0x2922) << "76: 11 01";
}

void RavelinkTest::setKeyMatrix()
{
    QFETCH(QList<quint32>, entries);
    QFETCH(int, result);
    QFETCH(QList<quint32>, after);
    QFETCH(QString, matrix);
    start();
    // The driver reads keys as 132 entries and macros as ten 510-byte buffers, 5100 bytes in all.
    std::uint32_t keys[132] = {};
    std::vector<std::uint8_t> macros(5100, 0);
    for (int i = 0; i < entries.size(); ++i)
        keys[i] = entries[i];
    QCOMPARE(m_drv->setKeyMatrix(keys, macros.data()), result);
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(quint32(keys[i]), after[i]);
    const QStringList expected =
        matrix.isEmpty() ? QStringList() : QStringList{"set data " + report(520, "08 12 00 50; 88: a5", 8, matrix)};
    QCOMPARE(m_sim->takeJournal(), expected);
    if (!matrix.isEmpty())
        receiver([&](ReceiverFirmware &f) { QCOMPARE(hexText({f.keyMatrix.begin(), f.keyMatrix.end()}),
                                                     report(80, matrix)); });
}

void RavelinkTest::setKeyMatrixNullPointers()
{
    start();
    std::uint32_t keys[132] = {};
    std::uint8_t macros[5100] = {};
    // Either null pointer gives -1 before any exchange.
    QCOMPARE(m_drv->setKeyMatrix(nullptr, macros), -1);
    QCOMPARE(m_drv->setKeyMatrix(keys, nullptr), -1);
    QVERIFY(m_sim->takeJournal().isEmpty());
}

void RavelinkTest::macroBufferWrittenBeforeMatrix()
{
    start();
    m_log->setDebug(1);
    m_capture.take();
    std::uint32_t keys[132] = {0x0370, 0x0A70, 0x0B70};
    // Buffer id n occupies bytes (n-1)*510 .. n*510-1. The 16 guard bytes of 0xEE would show up in
    // the journal if the write for buffer 10 read past byte 5099.
    std::vector<std::uint8_t> macros(5100 + 16, 0xEE); // guard bytes past the ten buffers
    // Each buffer is filled with its own id, so a journal line shows which buffer was sent.
    for (int id = 1; id <= 10; ++id)
        std::fill_n(macros.begin() + (id - 1) * 510, 510, std::uint8_t(id));
    // Entries name macro ids 3, 10 and 11. Ids 3 and 10 are each sent as a data report before the
    // matrix, while 11 is only logged and skipped. The matrix still goes out and the call returns
    // 0.
    QCOMPARE(m_drv->setKeyMatrix(keys, macros.data()), 0);
    // Buffer 3 and 10, each filling the packet to its last byte, then the matrix.
    QCOMPARE(m_sim->takeJournal(),
             (QStringList{"set data " + report(520, "08 30 02 00 00 00 00 00 03", 9, "0: " + QString("03 ").repeated(510)),
                          "set data " + report(520, "08 30 02 00 00 00 00 00 0a", 9, "0: " + QString("0a ").repeated(510)),
                          "set data " + report(520, "08 12 00 50; 88: a5", 8, "0: 70 03 00 00 70 0a 00 00 70 0b")}));
    QCOMPARE(m_pauses.take(), (std::vector<int>{50, 50, 50}));
    // The firmware stores buffers by id - 1, so id 3 is macros[2] and id 10 is macros[9].
    receiver([](ReceiverFirmware &f) {
        QCOMPARE(int(f.macros[2][509]), 3);
        QCOMPARE(int(f.macros[9][0]), 10);
    });
    // The debug level set to 1 above is what makes this line appear.
    QVERIFY(m_capture.take().contains("RVDLL  Wrong macro buffer id, 11"));
}

void RavelinkTest::deviceOnline_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("value"); // the int afterwards (it starts at 7)
    QTest::addColumn<QStringList>("journal");

    // Under PID A the call returns 1 at once, without I/O and without writing through the pointer.
    QTest::newRow("found under PID A: 1, the int untouched, no I/O") << "receiver" << true << 7 << QStringList();
    // Under PID B it sends command 0x80 and stores byte 1 of the reply (01 or 00).
    QTest::newRow("PID B, online") << "receiver-b" << true << 1
                                   << QStringList{command("80 00 00 00 00"), commandReply("01 01 00 00 00")};
    QTest::newRow("PID B, offline") << "receiver-b" << false << 0
                                    << QStringList{command("80 00 00 00 00"), commandReply("00 00 00 00 00")};
}

void RavelinkTest::deviceOnline()
{
    QFETCH(QString, device);
    QFETCH(bool, online);
    QFETCH(int, value);
    QFETCH(QStringList, journal);
    start(device);
    receiver([&](ReceiverFirmware &f) { f.online = online; });
    std::int32_t result = 7;
    QCOMPARE(m_drv->isDeviceOnline(&result), 1);
    QCOMPARE(result, value);
    QCOMPARE(m_sim->takeJournal(), journal);
    // A null pointer gives 0.
    QCOMPARE(m_drv->isDeviceOnline(nullptr), 0);
}

void RavelinkTest::power_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("charging");

    // Byte 1 of the reply (0x40 = 64) is the level. State 0x10 means charging and 0x11 means not
    // charging.
    QTest::newRow("0x10: charging") << 0x10 << 1 << 64 << 1;
    QTest::newRow("0x11: not charging") << 0x11 << 1 << 64 << 0;
    // Any other state returns 0 and leaves both outputs at their -5.
    QTest::newRow("0x12: 0, nothing written") << 0x12 << 0 << -5 << -5;
}

void RavelinkTest::power()
{
    QFETCH(int, state);
    QFETCH(int, result);
    QFETCH(int, level);
    QFETCH(int, charging);
    start();
    receiver([&](ReceiverFirmware &f) {
        f.batteryState = std::uint8_t(state);
        f.batteryLevel = 64;
    });
    std::int32_t gotLevel = -5, gotCharging = -5;
    QCOMPARE(m_drv->getPower(&gotLevel, &gotCharging), result);
    QCOMPARE(gotLevel, level);
    QCOMPARE(gotCharging, charging);
    // arg(state, 2, 16) prints the state as two hex digits, e.g. "12", matching the reply as the
    // journal shows it.
    QCOMPARE(m_sim->takeJournal(), (QStringList{command("90 00 00 00 00"),
                                                commandReply(QStringLiteral("%1 40 00 00 00").arg(state, 2, 16))}));
    QCOMPARE(m_pauses.take(), std::vector<int>{50});
}

void RavelinkTest::testLed_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("colour");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("journal");

    const QString stored = "61: 07; 64: 35";
    // Colour 3 writes "45 00 00 ff" at byte 64 and colour 4 writes "45 ff ff ff". Both rewrite
    // byte 0 to 64 and byte 61 to 02.
    QTest::newRow("colour 3 (red) on profile 1")
        << "receiver" << 3 << true
        << QStringList{command("11 00 00 00 00"), dataRead("11", stored),
                       dataWrite("11", "0: 64; 61: 02; 64: 45 00 00 ff")};
    // PID B works on profile 2 through command 0x21. Both profiles are seeded alike in testLed, so
    // either PID reads the same bytes.
    QTest::newRow("PID B lights profile 2, colour 4 (white)")
        << "receiver-b" << 4 << true
        << QStringList{command("21 00 00 00 00"), dataRead("21", stored),
                       dataWrite("21", "0: 64; 61: 02; 64: 45 ff ff ff")};
    // Only colours 0..4 are accepted. Anything else returns false before any exchange.
    QTest::newRow("colour 5: false, nothing read or written") << "receiver" << 5 << false << QStringList();
    QTest::newRow("colour -1: false, nothing read or written") << "receiver" << -1 << false << QStringList();
}

void RavelinkTest::testLed()
{
    QFETCH(QString, device);
    QFETCH(int, colour);
    QFETCH(bool, result);
    QFETCH(QStringList, journal);
    start(device);
    setGeneral(1, "61: 07; 64: 35");
    setGeneral(2, "61: 07; 64: 35");
    QCOMPARE(m_drv->testLed(colour), result);
    QCOMPARE(m_sim->takeJournal(), journal);
}

void RavelinkTest::testLedRetriesOnceAfterPlugOut_data()
{
    QTest::addColumn<int>("failures"); // data writes failing with ENODEV
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("writes");   // data writes tried in all

    // Three failing writes exhaust the first cycle of three, and the retry cycle's first write
    // succeeds, giving 4 writes.
    QTest::newRow("the retry succeeds") << 3 << true << 4;
    // With 1000 failures both cycles fail, giving 3 + 3 = 6 writes. plugOut then reports the
    // device as gone, the opposite of the result.
    QTest::newRow("the retry fails too: false after one retry cycle") << 1000 << false << 6;
}

void RavelinkTest::testLedRetriesOnceAfterPlugOut()
{
    QFETCH(int, failures);
    QFETCH(bool, result);
    QFETCH(int, writes);
    start();
    SimFault fault;
    fault.exchange = SimFault::Exchange::SetFeature;
    fault.pathContains = "COL02";
    fault.error = ENODEV;
    fault.times = failures;
    m_sim->backend.inject("receiver", fault);
    QCOMPARE(m_drv->testLed(1), result);
    const QStringList journal = m_sim->takeJournal();
    QCOMPARE(journal.filter(QRegularExpression("^set data")).size(), writes);
    QCOMPARE(m_drv->plugOut(), !result);
}

void RavelinkTest::resetLed()
{
    start();
    // Byte 0 starts at 0x11 and must come back as 64, like the 35 at byte 64 that becomes 45.
    setGeneral(1, "0: 11; 61: 07; 64: 35 01 02 03");
    QVERIFY(m_drv->resetLed(0x105));
    QCOMPARE(m_sim->takeJournal(), (QStringList{command("11 00 00 00 00"),
                                                dataRead("11", "0: 11; 61: 07; 64: 35 01 02 03"),
                                                dataWrite("11", "0: 64; 61: 05; 64: 45 ff 00 00")}));
    // This call pauses 50 and then 30, unlike setConfig's three pauses of 50.
    QCOMPARE(m_pauses.take(), (std::vector<int>{50, 30}));
}

void RavelinkTest::findDevice_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("pid");

    QTest::newRow("no receiver") << QStringList() << 0 << 0;
    QTest::newRow("only a keyboard") << QStringList{"keyboard"} << 0 << 0;
    // The keyboard is passed over, and the PID A receiver is taken.
    QTest::newRow("PID A") << QStringList{"keyboard", "receiver"} << 1 << 0x2E;
    QTest::newRow("PID B") << QStringList{"receiver-b"} << 1 << 0x2F;
    // When both receivers are plugged, PID A (0x2E) wins even though PID B was plugged first.
    QTest::newRow("both: PID A first") << QStringList{"receiver-b", "receiver"} << 1 << 0x2E;
}

void RavelinkTest::findDevice()
{
    QFETCH(QStringList, devices);
    QFETCH(int, result);
    QFETCH(int, pid);
    for (const QString &d : devices)
        m_sim->backend.plug(hidsim::SimulatedHidBackend::makeFirmware(d.toStdString()));
    QCOMPARE(m_drv->initDevice(kWindow), result);
    QCOMPARE(int(m_drv->pidInUse()), pid);
    // Finding a device only opens its interfaces, so the journal stays empty.
    QVERIFY(m_sim->takeJournal().isEmpty()); // finding opens, it exchanges no report
    // Without the interfaces every operation fails without I/O.
    if (result == 0) {
        const MouseConfig config = defaultRecord();
        QCOMPARE(m_drv->setConfig(&config), -1);
        std::int32_t level = 0, charging = 0;
        QCOMPARE(m_drv->getPower(&level, &charging), 0);
        QVERIFY(m_sim->takeJournal().isEmpty());
    }
}

void RavelinkTest::deviceCode_data()
{
    QTest::addColumn<QByteArray>("configured");
    QTest::addColumn<int>("failingReads");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("open");

    // Only the last byte differs between the matching row and the row that does not match.
    QTest::newRow("matching device code") << QByteArray("\x35\x33\x30\x50", 4) << 0 << 1 << true;
    QTest::newRow("another device code: -1, closed") << QByteArray("\x35\x33\x30\x51", 4) << 0 << -1 << false;
    // Nine failing reads outlast every query and give -3. The interfaces stay open, so getPower
    // still returns 1.
    QTest::newRow("code unreadable three times: -3, still open") << QByteArray("\x35\x33\x30\x50", 4) << 9 << -3 << true;
    // Three failing reads fail the first query, and the second query reads the code.
    QTest::newRow("code read at the second query") << QByteArray("\x35\x33\x30\x50", 4) << 3 << 1 << true;
}

void RavelinkTest::deviceCode()
{
    QFETCH(QByteArray, configured);
    QFETCH(int, failingReads);
    QFETCH(int, result);
    QFETCH(bool, open);
    m_sim->backend.plug(hidsim::SimulatedHidBackend::makeFirmware("receiver"));
    SimFault fault;
    fault.exchange = SimFault::Exchange::GetFeature;
    fault.times = failingReads;
    m_sim->backend.inject("receiver", fault);
    m_drv->setHardwareInfo(0x258A, 0x002E, 0x002F, 0x3335, reinterpret_cast<const std::uint8_t *>(configured.data()));
    QCOMPARE(m_drv->initDevice(kWindow), result);
    std::int32_t level = 0, charging = 0;
    // Open interfaces are judged by getPower returning 1. After a mismatch the interfaces are
    // closed and getPower does not return 1.
    QCOMPARE(m_drv->getPower(&level, &charging) == 1, open);
}

void RavelinkTest::badReplies_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("reads"); // data reads tried

    const int fail = int(SimFault::Action::Fail), shortReply = int(SimFault::Action::Short),
              corrupt = int(SimFault::Action::Corrupt);
    const int get = int(SimFault::Exchange::GetFeature);
    QTest::newRow("short data reply, three times: -1") << shortReply << get << "COL02" << 3 << -1 << 3;
    // One short reply costs one extra read, and the write then goes out.
    QTest::newRow("short data reply once: read again, 1") << shortReply << get << "COL02" << 1 << 1 << 2;
    // index 0 with value 0x09 changes the reply's report id away from the 08 the data reports
    // carry.
    QTest::newRow("reply of another report id: -1") << corrupt << get << "COL02" << 3 << -1 << 3;
    QTest::newRow("failed data read: -1") << fail << get << "COL02" << 3 << -1 << 3;
    // When the command write fails, the driver never reads the data.
    QTest::newRow("failed command write: -1, nothing read") << fail << int(SimFault::Exchange::SetFeature) << "COL01"
                                                           << 3 << -1 << 0;
}

void RavelinkTest::badReplies()
{
    QFETCH(int, action);
    QFETCH(int, exchange);
    QFETCH(QString, path);
    QFETCH(int, times);
    QFETCH(int, result);
    QFETCH(int, reads);
    start();
    SimFault fault;
    fault.action = SimFault::Action(action);
    fault.exchange = SimFault::Exchange(exchange);
    fault.pathContains = path.toStdString();
    fault.times = times;
    // A short reply carries 100 bytes where 520 are expected.
    fault.length = 100;  // a short reply's bytes
    fault.index = 0;     // a corrupt reply's report id
    fault.value = 0x09;
    m_sim->backend.inject("receiver", fault);
    const MouseConfig config = defaultRecord();
    QCOMPARE(m_drv->setConfig(&config), result);
    const QStringList journal = m_sim->takeJournal();
    QCOMPARE(journal.filter(QRegularExpression("^get data")).size(), reads);
    QCOMPARE(journal.filter(QRegularExpression("^set data")).size(), result == 1 ? 1 : 0);
    // None of these faults counts as the device being gone, unlike ENODEV.
    QVERIFY(!m_drv->plugOut());
}

void RavelinkTest::deviceGoneMidOperation()
{
    start();
    SimFault unplug;
    unplug.action = SimFault::Action::Unplug;
    unplug.exchange = SimFault::Exchange::SetFeature;
    unplug.pathContains = "COL02";
    m_sim->backend.inject("receiver", unplug);
    const MouseConfig config = defaultRecord();
    QCOMPARE(m_drv->setConfig(&config), -1);
    QVERIFY(m_drv->plugOut());
    // mid(2) skips the command and the read. The data write is tried three times, each failing
    // with ENODEV.
    QCOMPARE(m_sim->takeJournal().mid(2), (QStringList{"set data ENODEV " + report(520, "08 11 00 92", 8, kHostDefaultDpi + "; " + kHostDefaultLighting),
                                                        "set data ENODEV " + report(520, "08 11 00 92", 8, kHostDefaultDpi + "; " + kHostDefaultLighting),
                                                        "set data ENODEV " + report(520, "08 11 00 92", 8, kHostDefaultDpi + "; " + kHostDefaultLighting)}));
    // Three pauses of 50 for the exchanges, then two pauses of 200 between the retried writes.
    QCOMPARE(m_pauses.take(), (std::vector<int>{50, 50, 50, 200, 200}));
    // The handles stay (only a search or UnInitDevice closes them); every
    // later exchange fails the same way and the next search finds nothing.
    std::int32_t level = 0, charging = 0;
    QCOMPARE(m_drv->getPower(&level, &charging), 0);
    // The handles stay open. getPower fails on them, and a new search finds nothing, since the
    // firmware is unplugged.
    QCOMPARE(m_drv->initDevice(kWindow), 0);
}

void RavelinkTest::oneServiceThread()
{
    m_sim->backend.plug(hidsim::SimulatedHidBackend::makeFirmware("receiver"));
    QVERIFY(!m_drv->serviceRunning());
    QCOMPARE(m_drv->initDevice(kWindow), 1);
    // A second search reuses the running thread, so serviceStarts stays 1.
    QCOMPARE(m_drv->initDevice(kWindow), 1);
    QCOMPARE(m_drv->serviceStarts(), 1);
    QVERIFY(m_drv->serviceRunning());
    QCOMPARE(m_drv->unInitDevice(), 1);
    // unInitDevice stops and joins the thread and closes every handle.
    QVERIFY(!m_drv->serviceRunning()); // stopped and joined, not left to run
    QCOMPARE(m_sim->backend.openHandles(), 0L);
    QCOMPARE(m_drv->initDevice(kWindow), 1);
    QCOMPARE(m_drv->serviceStarts(), 2);
    // Without a receiver the thread runs all the same (it waits for one).
    QCOMPARE(m_drv->unInitDevice(), 1);
    m_sim->backend.unplug("receiver");
    // The search fails, yet a new service thread still starts and runs.
    QCOMPARE(m_drv->initDevice(kWindow), 0);
    QVERIFY(m_drv->serviceRunning());
}

void RavelinkTest::serviceThreadPostsDeviceReports()
{
    start();
    // The thread keeps the window it was started with, so messages still go to kWindow.
    QCOMPARE(m_drv->initDevice(0x999), 1); // a later window is not the target
    m_sim->backend.sendInput("receiver", 1, {7, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    m_sim->backend.sendInput("receiver", 1, {7, 1, 2, 3, 4, 5});
    QVERIFY(m_messages->waitFor(2));
    const auto messages = m_messages->messages();
    QCOMPARE(messages.size(), std::size_t(2));
    QCOMPARE(messages[0].window, kWindow);
    QCOMPARE(messages[0].message, 2027u);
    // Bytes 1, 2, 4 and 5 of {7, 0x11, 0x22, 0x33, 0x44, 0x55, ...} are packed lowest first: 0x11,
    // 0x22, 0x44, 0x55 make 0x55442211, and byte 3 is dropped.
    QCOMPARE(messages[0].wParam, 0x55442211u); // bytes 1, 2, 4, 5
    QCOMPARE(messages[0].lParam, 0u);
    // The six-byte report yields bytes 1, 2, 4 and 5 as 01 02 04 05, making 0x05040201.
    QCOMPARE(messages[1].wParam, 0x05040201u); // a short report: what came
    // Reports of the mouse's own collections are not the notify report.
    m_sim->backend.sendInput("receiver", 0, {1, 0, 0, 0, 0, 0, 0});
    // After UnInitDevice a new thread takes the new window.
    m_drv->unInitDevice();
    // Only after unInitDevice does a new initDevice's window become the target.
    QCOMPARE(m_drv->initDevice(0x777), 1);
    m_sim->backend.sendInput("receiver", 1, {7, 9, 0, 0, 0, 0, 0, 0});
    QVERIFY(m_messages->waitFor(3));
    // The count being 3, not 4, shows that the report on interface 0 posted nothing.
    QCOMPARE(m_messages->messages().size(), std::size_t(3));
    QCOMPARE(m_messages->messages()[2].window, std::uintptr_t(0x777));
    // takeJournal(true) includes the notify reads, which the other tests leave out.
    QCOMPARE(m_sim->takeJournal(true).filter(QRegularExpression("^read ")),
             (QStringList{"read notify 07 11 22 33 44 55 66 77", "read notify 07 01 02 03 04 05",
                          "read notify 07 09 00 00 00 00 00 00"}));
}

void RavelinkTest::settingsChangeReportedByTheMouse()
{
    start();
    // With this set, the firmware answers the data write with the notify report [7, 0x02, 1, 0,
    // 0x24, 0x03, 0, 0].
    receiver([](ReceiverFirmware &f) { f.notifyOnWrite = true; });
    const MouseConfig config = defaultRecord();
    QCOMPARE(m_drv->setConfig(&config), 1);
    QVERIFY(m_messages->waitFor(1));
    // [7, 0x02, profile 1, 0, byte 3 (0x24), byte 2 (0x03), 0, 0]
    QCOMPARE(m_messages->messages()[0].wParam, 0x03240102u);
}

void RavelinkTest::handlesCloseOnlyWhenUnused()
{
    start();
    // One handle each for cmd, data and notify.
    QCOMPARE(m_sim->backend.openHandles(), 3L);
    // A search while the service thread waits on the notify interface: the
    // thread lets the old handle go, and only then is it closed.
    QCOMPARE(m_drv->initDevice(kWindow), 1);
    // QTRY is needed because the old notify handle closes only once the service thread lets it go,
    // so the count may briefly differ from 3.
    QTRY_COMPARE(m_sim->backend.openHandles(), 3L);
    m_sim->backend.sendInput("receiver", 1, {7, 1, 0, 0, 0, 0, 0, 0});
    QVERIFY(m_messages->waitFor(1)); // the thread reads the new handle
    m_drv->unInitDevice();
    QCOMPARE(m_sim->backend.openHandles(), 0L);
    // Destroying the object (as an unload does) joins a running thread.
    QCOMPARE(m_drv->initDevice(kWindow), 1);
    // Destroying the driver while its thread runs must join the thread and close all handles.
    m_drv.reset();
    QCOMPARE(m_sim->backend.openHandles(), 0L);
}

void RavelinkTest::operationsNeverInterleave()
{
    start();
    constexpr int kRounds = 25;
    // Both threads spin until go is set, so their operations start together.
    std::atomic<bool> go{false};
    // With briefly set, each pause leaves room for the other thread to try an operation.
    m_pauses.briefly = true; // room for the other thread in every pause
    auto worker = [&](int kind) {
        while (!go.load()) {
        }
        for (int i = 0; i < kRounds; ++i) {
            if (kind == 0) {
                const MouseConfig config = defaultRecord();
                m_drv->setConfig(&config);
            } else {
                std::int32_t level, charging;
                m_drv->getPower(&level, &charging);
            }
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    go = true;
    a.join();
    b.join();
    // Each operation's exchanges stand together: a command, then its reply.
    const QStringList journal = m_sim->takeJournal();
    // Each setConfig makes 3 exchanges and each getPower makes 2, so 25 rounds of each give 25 * 5
    // = 125 lines.
    QCOMPARE(journal.size(), kRounds * 5);
    // Walking the journal in groups shows that no exchange of one operation falls between those of
    // the other.
    for (int i = 0; i < journal.size();) {
        if (journal[i].startsWith("set cmd 05 11")) {
            QVERIFY(journal[i + 1].startsWith("get data"));
            QVERIFY(journal[i + 2].startsWith("set data"));
            i += 3;
        } else {
            QVERIFY2(journal[i].startsWith("set cmd 05 90"), qPrintable(journal[i]));
            QVERIFY(journal[i + 1].startsWith("get cmd"));
            i += 2;
        }
    }
}

void RavelinkTest::searchLogged()
{
    m_sim->backend.plug(hidsim::SimulatedHidBackend::makeFirmware("receiver"));
    m_log->setDebug(1);
    m_capture.take();
    QCOMPARE(m_drv->initDevice(kWindow), 1);
    QStringList lines = m_capture.take();
    // The service thread logs its start at its own pace, so this line may land anywhere or not at
    // all.
    lines.removeAll("RVDLL  ServiceThread Start"); // the thread's own pace
    // Each interface test logs what it compares; the mouse's collections
    // never reach a test (not the vendor page).
    QCOMPARE(lines, (QStringList{"RVDLL  CDrv24G::ClearHandle", "RVDLL  CDrv24G  FindDev: looking for VID_258a&PID_002e",
                                 "RVDLL  Aly24G_1: nCfgSize=8, Size=8", "RVDLL  Aly24G_2: nCfgSize=520, Size=8",
                                 "RVDLL  Aly24G_2: nCfgSize=520, Size=520",
                                 "RVDLL  m_hCmd=0x3, m_hData=0x7, m_hNotify=0xc", "RVDLL  FindHIDDevice OK"}));
}

void RavelinkTest::levelFourTraces()
{
    start();
    m_log->setDebug(4);
    m_capture.take();
    std::int32_t level, charging;
    // The service thread logs its start at its own pace, maybe only now.
    const auto traces = [this] {
        QStringList lines = m_capture.take();
        lines.removeAll("RVDLL  ServiceThread Start");
        return lines;
    };
    m_drv->getPower(&level, &charging);
    // Level 4 adds a trace of each command sent and each reply read.
    QCOMPARE(traces(), (QStringList{"RVDLL  SendCmd: 90,00,00,00,00", "RVDLL  GetCmd 5 11 50 0 0"}));
    // At level 1 the same call traces nothing.
    m_log->setDebug(1);
    m_capture.take();
    m_drv->getPower(&level, &charging);
    QVERIFY(traces().isEmpty());
}

void RavelinkTest::levelZeroLogsNothing()
{
    start();
    // Macro id 11 logs "Wrong macro buffer id" at level 1, so its absence here shows that level 0,
    // the default, logs nothing at all.
    std::uint32_t keys[132] = {0x0B70};
    std::uint8_t macros[5100] = {};
    const MouseConfig config = defaultRecord();
    m_drv->setConfig(&config);
    m_drv->setKeyMatrix(keys, macros);
    m_drv->testLed(2);
    m_drv->unInitDevice();
    QVERIFY(m_capture.take().isEmpty());
}

// No GUI is needed, since the device report messages go to MessageRecorder rather than to a
// window.
QTEST_GUILESS_MAIN(RavelinkTest)
#include "tst_ravelink.moc"

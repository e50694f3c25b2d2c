// The firmware update worker against the simulated Porthaven: the whole
// sequence with its pauses and journal, the block split, and every way a
// run stops.
#include "client/update/update_firmware.h"
#include "tests/support/DebugMessages.h"
#include "tests/update/UpdateTestSupport.h"

#include <QDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using Writes = QList<QPair<int, int>>; // (offset, length) of each block write

namespace {

// Journal lines are tab-separated with the entry point first, so section 0 of a line such as
// "dcEraseRom\t<boot loader>\t-\t-\t-" is "dcEraseRom".
QString entryPoint(const QString &journalLine)
{
    return journalLine.section(QLatin1Char('\t'), 0, 0);
}

// Reduces a journal to its entry-point names in order, so stops() can compare which calls were
// reached without the offsets and bytes each line carries.
QStringList entryPoints(const QStringList &journal)
{
    QStringList names;
    for (const QString &line : journal)
        names << entryPoint(line);
    return names;
}

// Progress texts and sleeper pauses of a whole run, interleaved, with one "pause 20" per block
// write between "progress 70" and the pause before "progress 80". For a 4,001-byte image blocks is
// 3, giving 3 + 3 + 4 = 10 pauses.
QStringList fullRun(int blocks)
{
    QStringList events{"progress 20", "pause 2000", "progress 40", "pause 8000", "progress 60", "pause 5000",
                       "progress 70"};
    for (int i = 0; i < blocks; ++i)
        events << "pause 20";
    events << "pause 8000" << "progress 80" << "pause 1000" << "pause 8000" << "pause 1000" << "progress 100";
    return events;
}

constexpr int kHangGuardMs = 30000; // guards against a hang only

// Runs `read` on a thread of its own. When it has not returned by the
// guard's end it is taken as blocked on the pipe `fifo`: a writer is
// opened to set it free, and the result is false with `blocked` set.
bool readGuarded(const std::function<bool()> &read, const QString &fifo, bool &blocked)
{
    // std::launch::async gives the read a thread of its own, so a read stuck opening the pipe
    // cannot stall this thread past the guard.
    std::future<bool> result = std::async(std::launch::async, read);
    // blocked is decided once, at the guard's end; a read that finishes later still counts as
    // blocked.
    blocked = result.wait_for(std::chrono::milliseconds(kHangGuardMs)) != std::future_status::ready;
    // Opening a pipe for reading waits until a writer opens it, and a non-blocking writer open
    // fails while no reader waits. This loop retries every 10 ms until it meets the stuck reader
    // and frees it; when the read had already returned at the guard, the loop body never runs.
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    // A read that had to be set free fails even if it returned true, so true means it finished
    // within the guard on its own.
    return result.get() && !blocked;
}

} // namespace

// Each slot runs the firmware worker against a fresh simulated device library and temporary update
// folder. The worker's pauses and progress are read from m_log, and its device calls from the
// simulator's journal.
class UpdateFirmwareTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void wholeSequence();
    void blocks_data();
    void blocks();
    void firmwareFileGoneBeforeTheDevice();
    void stops_data();
    void stops();
    void firmwareFileFields();
    void firmwareFileRefused_data();
    void firmwareFileRefused();
    void pipeSwappedInNeverBlocks();

private:
    // Runs one worker on a thread of its own and waits for it.
    void run(const QString &filePath, const QJsonObject &record, const QString &library = "Porthaven");
    QString firmwarePath() const { return m_updateFolder + "/firmware.bin"; }

    // Replaced in init() and released in cleanup(), so no file outlives its test.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_updateFolder;
    // Set to one healthy mouse in init(); tests that need faults set their own devices.
    std::unique_ptr<SimPorthaven> m_sim;
    // Holds sleeper pauses and progress texts in the order they happen; take() in init() empties
    // it.
    EventLog m_log;
    // Optional hook called after each progress text is logged; init() clears it so one test's hook
    // never runs in another.
    std::function<void(const QString &)> m_onProgress;
};

void UpdateFirmwareTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_updateFolder = m_root->filePath("update");
    QVERIFY(QDir().mkpath(m_updateFolder));
    m_sim = std::make_unique<SimPorthaven>();
    m_sim->setDevices({mouseDevice()});
    m_log.take();
    m_onProgress = nullptr;
}

void UpdateFirmwareTest::cleanup()
{
    m_sim.reset();
    m_root.reset();
}

void UpdateFirmwareTest::run(const QString &filePath, const QJsonObject &record, const QString &library)
{
    // Records each pause in m_log, which is where fullRun's "pause" lines come from.
    RecordingSleeper sleeper(m_log);
    update_firmware::Setup setup;
    setup.updateFolder = m_updateFolder;
    setup.deviceRecord = record;
    setup.sleeper = &sleeper;
    // stops() passes "NoSuchPorthaven" here to reach the case where the library is not loaded.
    setup.porthaven = library;
    // Each text is logged before the hook runs, so a hook's own entry always follows its
    // "progress" line.
    setup.progress = [this](const QString &text) {
        m_log.add("progress " + text);
        if (m_onProgress)
            m_onProgress(text);
    };
    QThread thread;
    // The worker is placed on the thread (checked on the next line) before the thread starts; it
    // is deleted only once the thread has stopped.
    auto *worker = new update_firmware(&thread, QStringLiteral("QOX-WUV-V1.1.0"), filePath, setup);
    QCOMPARE(worker->thread(), &thread);
    thread.start();
    // The worker ends its thread's event loop once the run is over.
    QVERIFY(thread.wait(60000));
    QVERIFY(!thread.isRunning());
    delete worker;
}

// Golden run: the pauses between the progress texts and every call that
// reached the simulated device, in order.
void UpdateFirmwareTest::wholeSequence()
{
    FirmwareFile firmware;
    firmware.image = testImage(4001);
    // CheckRom below shows 0x0a0b0c0d as "0d 0c 0b 0a", low byte first.
    firmware.checkValue = 0x0a0b0c0d;
    QVERIFY(firmware.write(firmwarePath()));
    // 4,001 bytes split into blocks of 2,000, 2,000 and 1, hence three block writes and
    // fullRun(3).
    run(firmwarePath(), mouseRecord());

    QCOMPARE(m_log.events(), fullRun(3));
    const QString m = kMousePath, b = kMouseBootLoader;
    const QByteArray image = firmware.image;
    QCOMPARE(m_sim->takeJournal(), (QStringList{
        "dcDevices\t1\t-\t-\t-",
        "Reset\t" + m + "\t1\t0\t-",
        "dcDeviceExist\tVid_258a&Pid_ff12\t-\t-\t-",
        "dcEraseRom\t" + b + "\t-\t-\t-",
        "dcWriteRom\t" + b + "\t0\t2000\t" + journalBytes(image.mid(0, 2000)),
        "dcWriteRom\t" + b + "\t2000\t2000\t" + journalBytes(image.mid(2000, 2000)),
        "dcWriteRom\t" + b + "\t4000\t1\t" + journalBytes(image.mid(4000, 1)),
        "CheckRom\t" + b + "\t-\t4001\t0d 0c 0b 0a",
        "FinishUpdateRom\t" + b + "\t-\t-\t-",
        "UpdateVersion\t" + m + "\t2\t17\t-",
        "Reset\t" + m + "\t2\t0\t-",
    }));
    // An accepted file is deleted by the run.
    QVERIFY(!QFile::exists(firmwarePath()));
}

void UpdateFirmwareTest::blocks_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<Writes>("writes");

    // Writes number length / 2000 + 1 with integer division, the last holding length % 2000 bytes.
    // A whole multiple of 2,000 therefore ends with an empty write: 4,000 gives 2 + 1 writes, the
    // last of 0 bytes.
    QTest::newRow("4,000 bytes: a last block of 0") << 4000 << Writes{{0, 2000}, {2000, 2000}, {4000, 0}};
    QTest::newRow("4,001 bytes") << 4001 << Writes{{0, 2000}, {2000, 2000}, {4000, 1}};
    QTest::newRow("empty image") << 0 << Writes{{0, 0}};
    QTest::newRow("1,999 bytes") << 1999 << Writes{{0, 1999}};
    // 66,936 = 33 × 2,000 + 936: 33 full blocks at offsets 0 to 64,000, then 936 bytes at 66,000,
    // 34 writes in all.
    Writes largest;
    for (int offset = 0; offset < 66000; offset += 2000)
        largest << qMakePair(offset, 2000);
    largest << qMakePair(66000, 936);
    QTest::newRow("66,936 bytes, over the trailing fields") << 66936 << largest;
}

void UpdateFirmwareTest::blocks()
{
    QFETCH(int, length);
    QFETCH(Writes, writes);
    FirmwareFile firmware;
    firmware.image = testImage(length);
    const QByteArray file = firmware.bytes();
    QVERIFY(firmware.write(firmwarePath()));
    run(firmwarePath(), mouseRecord());
    // One "pause 20" per expected write, so the pause count checks the block count too.
    QCOMPARE(m_log.events(), fullRun(writes.size()));

    // Each write must carry the file's bytes from 264 plus the write's offset, where the image
    // lies.
    QStringList expected;
    for (const auto &write : writes) // the image as it lies in the file, fields and all
        expected << QStringLiteral("dcWriteRom\t%1\t%2\t%3\t%4")
                        .arg(kMouseBootLoader)
                        .arg(write.first)
                        .arg(write.second)
                        .arg(journalBytes(file.mid(264 + write.first, write.second)));
    const QStringList journal = m_sim->takeJournal();
    QCOMPARE(journal.filter(QRegularExpression("^dcWriteRom\t")), expected);
    // CheckRom is given the image length, here the row's length.
    QVERIFY(journal.contains(QStringLiteral("CheckRom\t%1\t-\t%2\t0d 0c 0b 0a").arg(kMouseBootLoader).arg(length)));
}

// The file is deleted once it passed its checks, before the device is
// touched: it is gone when "20" is sent.
void UpdateFirmwareTest::firmwareFileGoneBeforeTheDevice()
{
    FirmwareFile firmware;
    firmware.image = testImage(10);
    QVERIFY(firmware.write(firmwarePath()));
    // The hook's note lands right after "progress 20" in m_log, so events().mid(0, 2) sees both.
    m_onProgress = [this](const QString &text) {
        if (text == "20")
            m_log.add(QFile::exists(firmwarePath()) ? "file still there" : "file gone");
    };
    run(firmwarePath(), mouseRecord());
    QCOMPARE(m_log.events().mid(0, 2), (QStringList{"progress 20", "file gone"}));
    // The deleted file does not stop the run: it still reaches "100".
    QCOMPARE(m_log.only("progress ").last(), QStringLiteral("100"));
}

void UpdateFirmwareTest::stops_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("where");      // "update", "outside", "link", "missing"
    QTest::addColumn<bool>("known");         // whether the device map held the key
    QTest::addColumn<QJsonObject>("faults"); // of the simulated boot loader
    QTest::addColumn<QString>("library");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QStringList>("calls");  // entry points reached, in order
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<QString>("step");   // the log line of the stop: "firmware update: <step>: ...<reason>..."
    QTest::addColumn<QString>("reason"); // empty for a whole run

    FirmwareFile good;
    good.image = testImage(4001);
    // Every file refusal below stops after dcDevices alone, with "-1" as its only progress; a run
    // past the file checks makes these three calls before touching the ROM.
    const QStringList beforeRom{"dcDevices", "Reset", "dcDeviceExist"};
    const QStringList allProgress{"20", "40", "60", "70", "80", "100"};
    const QStringList allCalls = beforeRom + QStringList{"dcEraseRom", "dcWriteRom", "dcWriteRom", "dcWriteRom",
                                                         "CheckRom", "FinishUpdateRom", "UpdateVersion", "Reset"};
    // Builds a row's file from a copy of the good one with one field changed, so each row differs
    // from a whole run in that field only.
    auto file = [&](std::function<void(FirmwareFile &)> change) {
        FirmwareFile f = good;
        change(f);
        return f.bytes();
    };

    QTest::newRow("second word 1: refused at once, kept")
        << file([](FirmwareFile &f) { f.second = 1; }) << "update" << true << QJsonObject() << "Porthaven"
        << QStringList{"-1"} << QStringList{"dcDevices"} << true
        << "firmware file" << "second word 1, not 0";
    QTest::newRow("another kind") << file([](FirmwareFile &f) { f.kind = 0x1017; }) << "update" << true
                                  << QJsonObject() << "Porthaven" << QStringList{"-1"} << QStringList{"dcDevices"} << true
        << "firmware file" << "kind 0x1017, not 0x1016";
    QTest::newRow("image length 66,937") << file([](FirmwareFile &f) { f.length = 66937; }) << "update" << true
                                         << QJsonObject() << "Porthaven" << QStringList{"-1"}
                                         << QStringList{"dcDevices"} << true
        << "firmware file" << "image length 66937, more than 66936";
    // The reason prints 2^63 as 9223372036854775808, so the length is read and compared as
    // unsigned, not wrapped to a negative.
    QTest::newRow("image length with its top bit set")
        << file([](FirmwareFile &f) { f.length = quint64(1) << 63; }) << "update" << true << QJsonObject()
        << "Porthaven" << QStringList{"-1"} << QStringList{"dcDevices"} << true
        << "firmware file" << "image length 9223372036854775808, more than 66936";
    QTest::newRow("file of 67,201 bytes") << file([](FirmwareFile &f) { f.fileSize = 67201; }) << "update" << true
                                          << QJsonObject() << "Porthaven" << QStringList{"-1"}
                                          << QStringList{"dcDevices"} << true
        << "firmware file" << "67201 bytes, more than 67200";
    // 67,200 is the largest accepted file: 67,201 in the row above is refused, while this one runs
    // whole and its file is deleted.
    QTest::newRow("file of 67,200 bytes") << file([](FirmwareFile &f) { f.fileSize = 67200; }) << "update" << true
                                          << QJsonObject() << "Porthaven" << allProgress << allCalls << false
        << "" << "";
    // Cut short (a partial download): refused and kept before the device is
    // touched, never read as 0 past the end.
    auto wholeRun = [&](int blocks) {
        // Calls of a whole run with the given number of block writes; for 264 + 66,000 bytes that
        // is 66,000 / 2,000 + 1 = 34 writes, the last one empty.
        QStringList calls = beforeRom + QStringList{"dcEraseRom"};
        for (int i = 0; i < blocks; ++i)
            calls << "dcWriteRom";
        return calls + QStringList{"CheckRom", "FinishUpdateRom", "UpdateVersion", "Reset"};
    };
    QTest::newRow("file of 300 bytes: no length, no check value")
        << file([](FirmwareFile &f) { f.fileSize = 300; }) << "update" << true << QJsonObject() << "Porthaven"
        << QStringList{"-1"} << QStringList{"dcDevices"} << true
        << "firmware file" << "300 bytes, too short to hold its length and check value (66155 bytes)";
    QTest::newRow("file of 66,154 bytes: the check value cut short")
        << file([](FirmwareFile &f) { f.fileSize = 66154; }) << "update" << true << QJsonObject() << "Porthaven"
        << QStringList{"-1"} << QStringList{"dcDevices"} << true
        << "firmware file" << "66154 bytes, too short to hold its length and check value";
    // 66,155 bytes is the smallest accepted size: 66,154 in the row above is refused, while this
    // one runs whole.
    QTest::newRow("file of 66,155 bytes: every field, the image inside")
        << file([](FirmwareFile &f) { f.fileSize = 66155; }) << "update" << true << QJsonObject() << "Porthaven"
        << allProgress << allCalls << false
        << "" << "";
    // 66,263 = 264 + 66,000 - 1: one byte short of the image its length field declares.
    QTest::newRow("file of 264 + L - 1 bytes: the image cut short") << file([](FirmwareFile &f) {
        f.image = testImage(66000);
        f.fileSize = 264 + 66000 - 1;
    }) << "update" << true << QJsonObject() << "Porthaven" << QStringList{"-1"} << QStringList{"dcDevices"} << true
        << "firmware file" << "66263 bytes, too short for its image of 66000 bytes";
    QTest::newRow("file of 264 + L bytes") << file([](FirmwareFile &f) {
        f.image = testImage(66000);
        f.fileSize = 264 + 66000;
    }) << "update" << true << QJsonObject() << "Porthaven" << allProgress << wholeRun(34) << false
        << "" << "";
    // With no file there is nothing to keep, so stops() skips the fileKept check for "missing";
    // the reason carries the system's error text.
    QTest::newRow("missing file") << good.bytes() << "missing" << true << QJsonObject() << "Porthaven"
                                  << QStringList{"-1"} << QStringList{"dcDevices"} << false
        << "firmware file" << "cannot be opened: No such file or directory";
    QTest::newRow("file outside the update folder: not read, not deleted")
        << good.bytes() << "outside" << true << QJsonObject() << "Porthaven" << QStringList{"-1"}
        << QStringList{"dcDevices"} << true
        << "firmware file" << "not in the update folder";
    QTest::newRow("link in the update folder to a file outside")
        << good.bytes() << "link" << true << QJsonObject() << "Porthaven" << QStringList{"-1"}
        << QStringList{"dcDevices"} << true
        << "firmware file" << "a link, not a file";
    // The file passes its checks and is deleted before "20" is sent, so it is gone by the time the
    // key lookup fails.
    QTest::newRow("device key not in the device map")
        << good.bytes() << "update" << false << QJsonObject() << "Porthaven" << QStringList{"20", "-1"}
        << QStringList{"dcDevices"} << false
        << "device" << "QOX-WUV-V1.1.0 is not in the device map";
    // The device never shows its boot loader, so the run stops after dcDeviceExist without
    // erasing.
    QTest::newRow("boot loader never appears")
        << good.bytes() << "update" << true << QJsonObject{{"appears", false}} << "Porthaven"
        << QStringList{"20", "40", "-1"} << beforeRom << false
        << "boot loader" << "not found after the device was asked to start it";
    QTest::newRow("erase refused") << good.bytes() << "update" << true << QJsonObject{{"eraseFails", true}}
                                   << "Porthaven" << QStringList{"20", "40", "60", "-1"}
                                   << beforeRom + QStringList{"dcEraseRom"} << false
        << "erase" << "refused by the boot loader";
    // Writes from offset 2,000 fail: the first block succeeds, the second is refused, and no
    // further write or check follows; progress stops after "70".
    QTest::newRow("second block write refused")
        << good.bytes() << "update" << true << QJsonObject{{"writeFailsFrom", 2000}} << "Porthaven"
        << QStringList{"20", "40", "60", "70", "-1"} << beforeRom + QStringList{"dcEraseRom", "dcWriteRom", "dcWriteRom"}
        << false
        << "write" << "the block of 2000 bytes at offset 2000 was refused (result 0)";
    QTest::newRow("last block write refused")
        << good.bytes() << "update" << true << QJsonObject{{"writeFailsFrom", 4000}} << "Porthaven"
        << QStringList{"20", "40", "60", "70", "-1"}
        << beforeRom + QStringList{"dcEraseRom", "dcWriteRom", "dcWriteRom", "dcWriteRom"} << false
        << "write" << "the block of 1 bytes at offset 4000 was refused (result 0)";
    // A failed check is a failed update: not finished, the device left in
    // its boot loader, where a new update can still reach it.
    QTest::newRow("check refused") << good.bytes() << "update" << true << QJsonObject{{"checkFails", true}}
                                   << "Porthaven" << QStringList{"20", "40", "60", "70", "-1"}
                                   << beforeRom + QStringList{"dcEraseRom", "dcWriteRom", "dcWriteRom", "dcWriteRom", "CheckRom"}
                                   << false
        << "check" << "refused the image of 4001 bytes (result -1); the device stays in its boot loader";
    // With the library missing no call reaches the simulator, so the journal is empty, yet "20"
    // and "40" are still sent.
    QTest::newRow("Porthaven missing") << good.bytes() << "update" << true << QJsonObject() << "NoSuchPorthaven"
                                       << QStringList{"20", "40", "-1"} << QStringList() << false
        << "boot loader" << "not found: the device library NoSuchPorthaven is not loaded";
}

void UpdateFirmwareTest::stops()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, where);
    QFETCH(bool, known);
    QFETCH(QJsonObject, faults);
    QFETCH(QString, library);
    QFETCH(QStringList, progress);
    QFETCH(QStringList, calls);
    QFETCH(bool, fileKept);
    QFETCH(QString, step);
    QFETCH(QString, reason);

    // The row's faults go to the simulated boot loader of the one mouse.
    m_sim->setDevices({mouseDevice(faults)});
    const QString outside = m_root->filePath("outside.bin");
    QString path = firmwarePath();
    // path is the name handed to the worker, stored is where the bytes are written; they differ
    // only for "link", where path is a link to the outside file.
    QString stored = path; // where the bytes lie
    if (where == "outside")
        path = stored = outside;
    else if (where == "link")
        stored = outside;
    if (where != "missing") {
        QFile out(stored);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    }
    if (where == "link")
        QVERIFY(QFile::link(outside, path));

    // Captures every message kind so the worker's "firmware update: " lines can be counted below.
    DebugMessages messages(DebugMessages::EveryKind);
    // An empty record stands for a key absent from the device map.
    run(path, known ? mouseRecord() : QJsonObject(), library);
    QCOMPARE(m_log.only("progress "), progress);
    // The start, the stop's step and reason, the end.
    const QStringList lines = messages.take().filter(QRegularExpression("^firmware update: "));
    // A whole run logs only its start and end; a stop adds one line between them naming its step.
    QVERIFY2(lines.size() == (reason.isEmpty() ? 2 : 3), qPrintable(lines.join('\n')));
    QVERIFY(lines.first().startsWith("firmware update: started for QOX-WUV-V1.1.0 with " + path));
    // The expected ending line follows the last progress text: "100" means success, anything else
    // the ending without new firmware.
    QCOMPARE(lines.last(), progress.last() == "100" ? "firmware update: ended, the device runs its new firmware"
                                                    : "firmware update: ended without a new firmware");
    if (!reason.isEmpty()) {
        QVERIFY2(lines.at(1).startsWith("firmware update: " + step + ": "), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).contains(reason), qPrintable(lines.at(1)));
    }
    QCOMPARE(entryPoints(m_sim->takeJournal()), calls);
    // fileKept is compared against where the bytes lie, so for a link it is the outside file that
    // must survive.
    if (where != "missing")
        QCOMPARE(QFile::exists(stored), fileKept);
}

// The trailing fields are read where they are.
void UpdateFirmwareTest::firmwareFileFields()
{
    RecordingSleeper sleeper(m_log);
    update_firmware::Setup setup;
    setup.updateFolder = m_updateFolder;
    setup.sleeper = &sleeper;
    QThread thread;
    // The worker is only constructed, never started, so readFirmwareFile runs on this thread.
    update_firmware worker(&thread, "key", firmwarePath(), setup);

    FirmwareFile firmware;
    firmware.image = testImage(100);
    firmware.checkValue = 0x11223344;
    QVERIFY(firmware.write(firmwarePath()));
    // A 100-byte image with its check value; both fields are read back through imageLength() and
    // checkValue().
    QVERIFY(worker.readFirmwareFile(firmwarePath()));
    QCOMPARE(worker.imageLength(), quint64(100));
    QCOMPARE(worker.checkValue(), 0x11223344u);

    // A relative name is a name in the update folder.
    firmware.fileSize = 67200;
    QVERIFY(firmware.write(firmwarePath()));
    // The bare name is resolved inside the update folder; its deletion on acceptance confirms
    // which file was read.
    QVERIFY(worker.readFirmwareFile("firmware.bin"));
    QVERIFY(!QFile::exists(firmwarePath()));
}

// Only a regular file of at most 67,200 bytes, named in the update folder
// without a link on the way, is read; whatever else stands there is
// refused at once (a pipe is not waited on) and left as it is.
void UpdateFirmwareTest::firmwareFileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("link to a good file in the update folder") << "link";
    QTest::newRow("link to a named pipe") << "link to fifo";
    QTest::newRow("folder on the way is a link into the update folder") << "linked folder";
    QTest::newRow("67,201 bytes") << "oversized";
}

void UpdateFirmwareTest::firmwareFileRefused()
{
    QFETCH(QString, kind);
    FirmwareFile firmware;
    firmware.image = testImage(10);
    const QString real = m_updateFolder + "/real.bin";
    const QString fifo = m_updateFolder + "/pipe";
    QVERIFY(firmware.write(real));
    // The pipe serves the pipe rows and is also what readGuarded writes to if a read gets stuck.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A real file in a subfolder, for the "linked folder" row where sub links to real.
    QVERIFY(QDir().mkpath(m_updateFolder + "/real"));
    QVERIFY(firmware.write(m_updateFolder + "/real/firmware.bin"));

    QString named = firmwarePath();
    if (kind == "fifo")
        named = fifo;
    else if (kind == "link")
        QVERIFY(QFile::link(real, named));
    else if (kind == "link to fifo")
        QVERIFY(QFile::link(fifo, named));
    else if (kind == "linked folder") {
        QVERIFY(QFile::link(m_updateFolder + "/real", m_updateFolder + "/sub"));
        named = m_updateFolder + "/sub/firmware.bin";
    } else {
        // The oversized row: one byte past the 67,200-byte limit.
        firmware.fileSize = 67201;
        QVERIFY(firmware.write(named));
    }
    // Listed with System so the pipe and links count; comparing after the read shows the refusal
    // deleted or moved nothing.
    const QStringList before = QDir(m_updateFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    RecordingSleeper sleeper(m_log);
    update_firmware::Setup setup;
    setup.updateFolder = m_updateFolder;
    setup.sleeper = &sleeper;
    QThread thread;
    update_firmware worker(&thread, "key", named, setup);
    bool blocked = false;
    // Any read stuck opening the pipe is released through readGuarded and reported as blocked.
    QVERIFY(!readGuarded([&] { return worker.readFirmwareFile(named); }, fifo, blocked));
    QVERIFY(!blocked);
    QCOMPARE(QDir(m_updateFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
    // The link targets survive too, not only the names in the listing.
    QVERIFY(QFile::exists(real));
    QVERIFY(QFile::exists(m_updateFolder + "/real/firmware.bin"));
}

// The file's name swapped with a pipe's again and again while it is read
// (as a download running beside the update could): whatever the name
// stands for at the moment it is opened, the read never waits on the pipe.
void UpdateFirmwareTest::pipeSwappedInNeverBlocks()
{
    FirmwareFile refused; // never accepted, so never deleted: the swapping goes on
    refused.image = testImage(10);
    // A second word of 1 is refused at once, as in stops_data.
    refused.second = 1;
    QVERIFY(refused.write(firmwarePath()));
    const QString fifo = m_updateFolder + "/pipe";
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Exchanges the file and pipe names atomically with renameat2 as fast as it can, so each open
    // in the read loop may meet either.
    std::thread swapper([&] {
        const QByteArray a = QFile::encodeName(firmwarePath()), b = QFile::encodeName(fifo);
        while (!stop) {
            if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), 2 /* RENAME_EXCHANGE */) == 0)
                ++swaps;
        }
    });

    RecordingSleeper sleeper(m_log);
    update_firmware::Setup setup;
    setup.updateFolder = m_updateFolder;
    setup.sleeper = &sleeper;
    QThread thread;
    update_firmware worker(&thread, "key", firmwarePath(), setup);
    bool blocked = false;
    const bool accepted = readGuarded(
        [&] {
            bool any = false;
            // 3,000 reads give many chances to open the name while the pipe stands under it.
            for (int i = 0; i < 3000; ++i)
                any = worker.readFirmwareFile(firmwarePath()) || any;
            return any;
        },
        firmwarePath(), blocked);
    stop = true;
    swapper.join();
    // With no exchange made the test would show nothing about the pipe.
    QVERIFY(swaps > 0);
    QVERIFY2(!blocked, "the read waited on a pipe");
    // Every read meets either the refused file or the pipe, so none may succeed.
    QVERIFY(!accepted);
}

// Runs the tests under a QCoreApplication: the worker needs threads and event loops but no window.
QTEST_GUILESS_MAIN(UpdateFirmwareTest)
#include "tst_update_firmware.moc"

// The device libraries' common log: levels, the debugger output, the log
// file with its size rule and entry separator, the hex dumps, and where the
// log file goes.
#include "libs/devlib_common/DebugLog.h"
#include "libs/devlib_common/DesktopFolder.h"
#include "libs/devlib_common/HexDump.h"
#include "tests/support/HidSimSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using devlib::DebugLog;
using devlib::HexDump;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The entry that setDebug(2) writes first; every expected file content in these tests begins with
// it, carriage return included.
const QByteArray kInitEntry = "\r07:05.042   InitDebug  2024-03-09 14:07";

} // namespace

class DebugLogTest : public QObject
{
    Q_OBJECT
private slots:
    void levelZeroWritesNothing();
    void debuggerLevels_data();
    void debuggerLevels();
    void debuggerTextCut();
    void fileSizeRule_data();
    void fileSizeRule();
    void fileEntries();
    void fileCannotBeOpenedAtSetUp();
    void fileCannotBeOpenedForOneEntry();
    void levelZeroAfterFileKeepsSilent();
    void dumps_data();
    void dumps();
    void groupedDumpEndsAtAFullLine();
    void desktopFolder_data();
    void desktopFolder();
};

// Never calls setDebug before logging, so a fresh DebugLog acts as level 0: no entry point writes
// anything, debugPrint included, and setDebug(0) adds no InitDebug line.
void DebugLogTest::levelZeroWritesNothing()
{
    LogCapture capture;
    DebugLog log(capture.environment());
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    log.log("x %d", 1);
    log.debugPrint("y");
    HexDump::labelled(log, bytes, 4, 2, "L");
    HexDump::grouped(log, "L", bytes, 4, 2, 2);
    HexDump::plain(log, bytes, 4, 2);
    log.setDebug(0);
    log.log("z");
    QVERIFY(capture.take().isEmpty());
}

// Levels other than 0 and 2 all behave alike; -1 shows that negative values count among them.
void DebugLogTest::debuggerLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("4") << 4;
    QTest::newRow("-1") << -1;
}

void DebugLogTest::debuggerLevels()
{
    QFETCH(int, level);
    QTemporaryDir desktop;
    // The capture is given a real desktop folder, so a log file written there would be seen by the
    // check below.
    LogCapture capture(desktop.path().toStdString());
    DebugLog log(capture.environment());
    log.setDebug(level);
    log.log("SetConfig----------");
    log.log("SendCmd err=%d", 19);
    // setDebug first writes the InitDebug line, then each message follows, each behind the "RVDLL
    // " prefix with its two spaces.
    QCOMPARE(capture.take(), (QStringList{"RVDLL  InitDebug  2024-03-09 14:07", "RVDLL  SetConfig----------",
                                          "RVDLL  SendCmd err=19"}));
    QVERIFY(!log.writesToFile());
    QVERIFY(!QFile::exists(desktop.filePath("RVLog.txt"))); // the file is for level 2 only
}

// A 600-character message reaches the debugger as the 7-character prefix plus 504 characters, 511
// in all.
void DebugLogTest::debuggerTextCut()
{
    LogCapture capture;
    DebugLog log(capture.environment());
    log.setDebug(1);
    // Discards the InitDebug line written by setDebug(1).
    capture.take();
    // Passes the text as the argument of "%s", so it is never read as a format.
    log.log("%s", std::string(600, 'a').c_str());
    const QStringList lines = capture.take();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0], "RVDLL  " + QString(504, 'a'));
}

// The boundary is 512,000 bytes: a larger file is emptied, a file of that size or smaller is kept,
// and -1 stands for no file beforehand, which is then created.
void DebugLogTest::fileSizeRule_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("600,000 bytes: emptied") << 600000 << true;
    QTest::newRow("512,001 bytes: emptied") << 512001 << true;
    QTest::newRow("512,000 bytes: kept") << 512000 << false;
    QTest::newRow("500,000 bytes: kept") << 500000 << false;
    QTest::newRow("no file: made") << -1 << false;
}

void DebugLogTest::fileSizeRule()
{
    QFETCH(int, size);
    QFETCH(bool, emptied);
    QTemporaryDir desktop;
    const QString path = desktop.filePath("RVLog.txt");
    const QByteArray before = size < 0 ? QByteArray() : QByteArray(size, 'x');
    if (size >= 0)
        QVERIFY(writeBytes(path, before));
    LogCapture capture(desktop.path().toStdString());
    DebugLog log(capture.environment());
    log.setDebug(2);
    QVERIFY(log.writesToFile());
    QCOMPARE(QString::fromStdString(log.logPath()), path);
    // The InitDebug entry is appended right after the old bytes, or written alone after emptying,
    // with no separator in between.
    QCOMPARE(readAll(path), (emptied ? QByteArray() : before) + kInitEntry);
    // At level 2 nothing reaches the debugger.
    QVERIFY(capture.take().isEmpty());
}

void DebugLogTest::fileEntries()
{
    QTemporaryDir desktop;
    LogCapture capture(desktop.path().toStdString());
    DebugLog log(capture.environment());
    log.setDebug(2);
    log.log("SetKey:");
    log.log("ServiceThread exit!\n");
    const std::uint8_t bytes[3] = {0xAB, 0x01, 0xFF};
    // The label is followed by one added space, then each byte as two lowercase hex digits and a
    // space, giving "rgbTab(Load):  ab 01 ff ".
    HexDump::labelled(log, bytes, 3, 8, "rgbTab(Load): ");
    // Entries start with a carriage return; a message's own line feed is
    // written as the text-mode pair.
    QCOMPARE(readAll(desktop.filePath("RVLog.txt")),
             kInitEntry + "\r07:05.042   SetKey:" + "\r07:05.042   ServiceThread exit!\r\n"
                 + "\r07:05.042   rgbTab(Load):  ab 01 ff ");
    // A direct debugger trace stays out of the file.
    log.debugPrint("0x%x = CreateFile", 3);
    QCOMPARE(capture.take(), QStringList{"RVDLL  0x3 = CreateFile"});
    // Two libraries at level 2 append to the one file.
    DebugLog other(capture.environment());
    other.setDebug(2);
    other.log("CDrv24G::ClearHandle");
    QVERIFY(readAll(desktop.filePath("RVLog.txt")).endsWith(kInitEntry + "\r07:05.042   CDrv24G::ClearHandle"));
}

// The folder does not exist, so the file cannot be opened; the log reports that through the
// debugger and then sends its InitDebug line and later messages there.
void DebugLogTest::fileCannotBeOpenedAtSetUp()
{
    LogCapture capture("/nonexistent-folder/below");
    DebugLog log(capture.environment());
    log.setDebug(2);
    QVERIFY(!log.writesToFile());
    log.log("next");
    QCOMPARE(capture.take(), (QStringList{"RVDLL  Open Log failed", "RVDLL  InitDebug  2024-03-09 14:07",
                                          "RVDLL  next"}));
}

// The file is opened again for each entry: with the folder gone, one entry is lost and reported,
// and once the folder exists again the next entry starts a new file that holds only that entry.
void DebugLogTest::fileCannotBeOpenedForOneEntry()
{
    auto desktop = std::make_unique<QTemporaryDir>();
    const QString folder = desktop->path();
    LogCapture capture(folder.toStdString());
    DebugLog log(capture.environment());
    log.setDebug(2);
    desktop.reset(); // the folder goes away
    log.log("lost entry");
    QCOMPARE(capture.take(), QStringList{"Open Log failed"}); // without the prefix
    QVERIFY(QDir().mkpath(folder));
    log.log("next entry");
    QCOMPARE(readAll(folder + "/RVLog.txt"), QByteArray("\r07:05.042   next entry"));
    // The QTemporaryDir has already been reset, so the recreated folder is removed here.
    QDir(folder).removeRecursively();
}

// Level 0 after level 2 keeps the file as the output but writes nothing; a later setDebug(3)
// switches the output to the debugger and writes InitDebug there.
void DebugLogTest::levelZeroAfterFileKeepsSilent()
{
    QTemporaryDir desktop;
    LogCapture capture(desktop.path().toStdString());
    DebugLog log(capture.environment());
    log.setDebug(2);
    log.setDebug(0);
    log.log("silent");
    QCOMPARE(readAll(desktop.filePath("RVLog.txt")), kInitEntry);
    QVERIFY(log.writesToFile()); // the output is kept, only the level is 0
    log.setDebug(3);             // set up again: the debugger
    QVERIFY(!log.writesToFile());
    QCOMPARE(capture.take(), QStringList{"RVDLL  InitDebug  2024-03-09 14:07"});
}

// Worked cases: 20 bytes at 8 per line give lines of 8, 8 and 4 bytes; 16 bytes give two full
// lines plus an unlabelled empty line. Grouped adds an extra space after every group, and the
// group count runs on across lines: with 4 per line and groups of 3, "03" ends line one and "05"
// closes its group on line two. Grouped with 0 bytes writes nothing, while labelled still writes
// one line.
void DebugLogTest::dumps_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("perLine");
    QTest::addColumn<QString>("label"); // "-" for none
    QTest::addColumn<int>("group");
    QTest::addColumn<QStringList>("lines");

    const QString l8 = "00 01 02 03 04 05 06 07 ", m8 = "08 09 0a 0b 0c 0d 0e 0f ";
    QTest::newRow("labelled, 0 bytes: the label and a blank")
        << "labelled" << 0 << 8 << "L:" << 0 << QStringList{"RVDLL  L: "};
    QTest::newRow("labelled, 0 bytes, no label: an empty line")
        << "labelled" << 0 << 8 << "-" << 0 << QStringList{"RVDLL  "};
    QTest::newRow("labelled, 20 bytes at 8: 8, 8, 4, each labelled")
        << "labelled" << 20 << 8 << "L:" << 0
        << QStringList{"RVDLL  L: " + l8, "RVDLL  L: " + m8, "RVDLL  L: 10 11 12 13 "};
    QTest::newRow("labelled, 16 bytes at 8: the empty rest goes too, without label")
        << "labelled" << 16 << 8 << "L:" << 0 << QStringList{"RVDLL  L: " + l8, "RVDLL  L: " + m8, "RVDLL  "};
    QTest::newRow("grouped, 0 bytes: nothing") << "grouped" << 0 << 8 << "G:" << 4 << QStringList();
    QTest::newRow("grouped, 10 bytes at 6 in groups of 3")
        << "grouped" << 10 << 6 << "G:" << 3
        << QStringList{"RVDLL  G: 00 01 02  03 04 05  ", "RVDLL  G: 06 07 08  09 "};
    QTest::newRow("grouped, groups run on across lines")
        << "grouped" << 6 << 4 << "-" << 3 << QStringList{"RVDLL  00 01 02  03 ", "RVDLL  04 05  "};
    QTest::newRow("plain, 20 bytes at 8") << "plain" << 20 << 8 << "-" << 0
                                         << QStringList{"RVDLL  " + l8, "RVDLL  " + m8, "RVDLL  10 11 12 13 "};
}

void DebugLogTest::dumps()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(int, perLine);
    QFETCH(QString, label);
    QFETCH(int, group);
    QFETCH(QStringList, lines);
    LogCapture capture;
    DebugLog log(capture.environment());
    log.setDebug(1);
    capture.take();
    // Allocates one byte more than count, so data() is a valid non-null pointer even for 0 bytes;
    // the null buffer is tested on its own below.
    std::vector<std::uint8_t> bytes(std::size_t(count) + 1);
    for (int i = 0; i < count; ++i)
        bytes[std::size_t(i)] = std::uint8_t(i);
    const QByteArray labelText = label.toLatin1();
    // "-" stands for no label and is passed as a null pointer.
    const char *l = label == "-" ? nullptr : labelText.constData();
    if (kind == "labelled")
        HexDump::labelled(log, bytes.data(), count, perLine, l);
    else if (kind == "grouped")
        HexDump::grouped(log, l, bytes.data(), count, perLine, group);
    else
        HexDump::plain(log, bytes.data(), count, perLine);
    QCOMPARE(capture.take(), lines);
    // A null buffer: nothing.
    HexDump::labelled(log, nullptr, count, perLine, l);
    HexDump::grouped(log, l, nullptr, count, perLine, group);
    HexDump::plain(log, nullptr, count, perLine);
    QVERIFY(capture.take().isEmpty());
}

void DebugLogTest::groupedDumpEndsAtAFullLine()
{
    // In the file, where no debugger limit cuts the lines.
    QTemporaryDir desktop;
    LogCapture capture(desktop.path().toStdString());
    DebugLog log(capture.environment());
    log.setDebug(2);
    const QString path = desktop.filePath("RVLog.txt");
    const auto entries = [&] {
        const QList<QByteArray> all = readAll(path).split('\r');
        return all.mid(2); // before the first separator, and the InitDebug entry
    };
    std::vector<std::uint8_t> bytes(400, 0xAA);
    // With 1000 per line and groups of 1000, the 400 bytes would all fit on one line, but the
    // grouped dump stops after its first entry of 170 bytes.
    HexDump::grouped(log, nullptr, bytes.data(), 400, 1000, 1000);
    QList<QByteArray> lines = entries();
    QCOMPARE(lines.size(), 1); // the dump ends with its first full line
    QCOMPARE(lines[0], "07:05.042   " + QByteArray("aa ").repeated(170));
    // The labelled dump goes on with a new line instead.
    QVERIFY(QFile::remove(path));
    HexDump::labelled(log, bytes.data(), 400, 1000, nullptr);
    lines = readAll(path).split('\r').mid(1);
    QCOMPARE(lines.size(), 3);
    // The labelled dump writes all 400 bytes across three entries.
    QCOMPARE(lines.join().count("aa"), 400);
}

// A configured folder is used only when it exists, and otherwise home is used without looking for
// Desktop; with no configuration, Desktop is used when it exists, otherwise home.
void DebugLogTest::desktopFolder_data()
{
    QTest::addColumn<QString>("userDirs"); // user-dirs.dirs content; "-" for none
    QTest::addColumn<QStringList>("folders"); // made below home
    QTest::addColumn<QString>("expected");    // below home; "" for home itself

    QTest::newRow("the configured desktop folder")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        << QStringList{"Schreibtisch", "Desktop"} << "Schreibtisch";
    QTest::newRow("configured but missing: home") << "XDG_DESKTOP_DIR=\"$HOME/Gone\"\n" << QStringList{"Desktop"} << "";
    QTest::newRow("nothing configured: Desktop") << "-" << QStringList{"Desktop"} << "Desktop";
    QTest::newRow("nothing configured, no Desktop: home") << "-" << QStringList() << "";
}

void DebugLogTest::desktopFolder()
{
    QFETCH(QString, userDirs);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QTemporaryDir home;
    for (const QString &f : folders)
        QVERIFY(QDir(home.path()).mkpath(f));
    const QString config = home.filePath("config");
    QVERIFY(QDir().mkpath(config));
    if (userDirs != "-")
        QVERIFY(writeBytes(config + "/user-dirs.dirs", userDirs.toUtf8()));
    // The home and config folders are passed in explicitly, so the real user's environment plays
    // no part.
    const QString found =
        QString::fromStdString(devlib::DesktopFolder::locate(home.path().toStdString(), config.toStdString()));
    QCOMPARE(found, expected.isEmpty() ? home.path() : home.filePath(expected));
}

QTEST_GUILESS_MAIN(DebugLogTest)
#include "tst_devlib_log.moc"

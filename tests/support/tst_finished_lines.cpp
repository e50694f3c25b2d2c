// Files that another process appends to, read by whole lines only: a line
// its writer has not finished yet is left out, and a reader that goes on
// from where it stopped takes it whole once it is finished.
#include "tests/support/FinishedLines.h"
#include "tests/support/ProgramFolders.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

bool append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

} // namespace

class FinishedLinesTest : public QObject
{
    Q_OBJECT
private slots:
    void onlyFinishedLines_data();
    void onlyFinishedLines();
    void resumedReadTakesTheLineWhole();
    void programJournals_data();
    void programJournals();
    void missingFile();
};

void FinishedLinesTest::onlyFinishedLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<qint64>("end");

    QTest::newRow("empty") << QByteArray() << QStringList() << qint64(0);
    QTest::newRow("one unfinished line") << QByteArray("dcWrite\tpa") << QStringList() << qint64(0);
    QTest::newRow("one line") << QByteArray("a\n") << QStringList{"a"} << qint64(2);
    QTest::newRow("last line unfinished") << QByteArray("a\nb\nc 01 0") << QStringList{"a", "b"} << qint64(4);
    QTest::newRow("empty lines left out") << QByteArray("a\n\nb\n") << QStringList{"a", "b"} << qint64(5);
    // A long line reaches the file in pieces: a read may end in its middle.
    QTest::newRow("long line cut") << QByteArray("a\n") + QByteArray(5000, 'x') << QStringList{"a"} << qint64(2);
}

void FinishedLinesTest::onlyFinishedLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, lines);
    QFETCH(qint64, end);
    QTemporaryDir dir;
    const QString path = dir.filePath("journal");
    QVERIFY(append(path, content));
    QCOMPARE(FinishedLines::from(path), lines);
    QCOMPARE(FinishedLines::end(path), end);
    QCOMPARE(FinishedLines::bytesFrom(path), content.left(int(end)));
}

// A reader that goes on from the end of what it read: the line unfinished
// at the first read comes whole at the next, never in two pieces.
void FinishedLinesTest::resumedReadTakesTheLineWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("journal");
    const QByteArray longLine = "dcWriteProperty\t" + QByteArray(3000, 'f');
    QVERIFY(append(path, "first\n" + longLine.left(1000)));

    qint64 read = 0;
    QByteArray bytes = FinishedLines::bytesFrom(path, read);
    read += bytes.size();
    QCOMPARE(FinishedLines::split(bytes), QStringList{"first"});
    QCOMPARE(FinishedLines::from(path, read), QStringList());

    QVERIFY(append(path, longLine.mid(1000) + "\nlast"));
    bytes = FinishedLines::bytesFrom(path, read);
    read += bytes.size();
    QCOMPARE(FinishedLines::split(bytes), QStringList{QString::fromUtf8(longLine)});

    QVERIFY(append(path, "\n"));
    QCOMPARE(FinishedLines::from(path, read), QStringList{"last"});
}

// The end-to-end tests' journals: the device call journal, read from an
// offset taken before an action, and the HID simulation's journal, read
// whole and counted.
void FinishedLinesTest::programJournals_data()
{
    QTest::addColumn<bool>("hid");
    QTest::newRow("device call journal") << false;
    QTest::newRow("HID journal") << true;
}

void FinishedLinesTest::programJournals()
{
    QFETCH(bool, hid);
    ProgramFolders folders;
    const QString path = hid ? folders.hidJournal() : folders.journal();
    const auto lines = [&](qint64 offset) {
        return hid ? folders.hidJournalLines().mid(int(offset)) : folders.journalFrom(offset);
    };
    const auto mark = [&] { return hid ? qint64(folders.hidJournalLines().size()) : folders.journalSize(); };

    QVERIFY(append(path, "dcDevices\t-\n"));
    const qint64 before = mark();
    QVERIFY(append(path, "dcWriteProperty\tm\t0\t3\t01 0"));
    QCOMPARE(lines(before), QStringList());
    const qint64 during = mark();
    QCOMPARE(during, before);

    QVERIFY(append(path, "2 03\n"));
    QCOMPARE(lines(during), QStringList{"dcWriteProperty\tm\t0\t3\t01 02 03"});
    QCOMPARE(lines(0), (QStringList{"dcDevices\t-", "dcWriteProperty\tm\t0\t3\t01 02 03"}));
}

void FinishedLinesTest::missingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("none");
    QCOMPARE(FinishedLines::from(path), QStringList());
    QCOMPARE(FinishedLines::end(path), qint64(0));
}

QTEST_GUILESS_MAIN(FinishedLinesTest)
#include "tst_finished_lines.moc"

/*
 * Drives the device data handler with generated configuration documents and checks only what
 * reaches a simulated device, its debug output and its reply channel. Small builders assemble the
 * XML: doc wraps keys in a configuration root whose UsbId value names the model, profile sets the
 * current profile, and button and deleted add set or delete keys. initTestCase registers two
 * models with their device paths in a shared DeviceMap, creates one handler with a sleeper that
 * never pauses and a reply sender that collects text, and loads a driver document. Each row goes
 * through send and is then compared; init empties journal and replies first.
 */
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceMap.h"
#include "tests/support/DebugMessages.h"
#include "tests/support/JournalLines.h"
#include "tests/support/SimPorthaven.h"
#include "tests/support/Sleepers.h"

#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <mutex>
#include <utility>

// Golden tests of the DJF translator: a page document goes in through the
// handler's dispatch, the simulated Porthaven's journal comes out. The
// translator never answers the page.
namespace {

// The same string is the simulator's model, the DeviceMap record key and the UsbId value that doc
// writes, which is how a document reaches kPath.
const QString kKey = QStringLiteral("DJF-HQP-V1.2.0");
const QString kPreviousKey = QStringLiteral("DJF-HQP-V1.1.0");
const QString kPath = QStringLiteral("/sim/djf");
const QString kPreviousPath = QStringLiteral("/sim/djf-previous");

using JournalLines::zeros;

// rootExtra lands inside the root tag, e.g. " action=\"reset\"", and key fills the UsbId value, so
// passing kPreviousKey routes the document to kPreviousPath.
QString doc(const QString &body, const QString &rootExtra = QString(), const QString &key = kKey)
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\"%1>"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"%2\"/>%3</configuration>")
        .arg(rootExtra, key, body);
}

QString profile(const QString &value)
{
    return QStringLiteral("<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"%1\"/>").arg(value);
}

// The defaults, play type 1 and play count 3, are the values that kPlayHeader encodes in its
// second and third bytes.
QString button(int index, const QString &type, const QString &task, const QString &playType = QStringLiteral("1"),
               const QString &playCount = QStringLiteral("3"))
{
    return QStringLiteral("<key name=\"Button\" index=\"%1\" length=\"15\" playtype=\"%2\" playcount=\"%3\" "
                          "action=\"set\"><fun type=\"%4\" task=\"%5\"/></key>")
        .arg(QString::number(index), playType, playCount, type, task);
}

QString deleted(int index)
{
    return QStringLiteral("<key name=\"Button\" index=\"%1\" length=\"15\" action=\"delete\"/>").arg(index);
}

// The length passed on is the number of space-separated tokens, so "01 01 00 00" counts as 4; the
// path defaults to the current model's device.
QString write(int index, const QString &bytes, const QString &path = kPath)
{
    return JournalLines::write(path, index, bytes.split(QLatin1Char(' ')).size(), bytes);
}

// The header of a "0x01" mouse function, and of anything else with play
// type 1 and play count 3.
const QString kMouseHeader = QStringLiteral("01 00 00 00 00 ") + zeros(6);
// Both headers are eleven bytes; with a four-byte record they make the fifteen bytes of a key, the
// same length a cleared key writes as zeros(15).
const QString kPlayHeader = QStringLiteral("01 01 03 00 00 ") + zeros(6);

// 键盘按下(A)延迟(50)键盘弹起(A): nine bytes.
const QString kMacroSteps = QStringLiteral("键盘按下(A)延迟(50)键盘弹起(A)");
const QString kMacroBytes = QStringLiteral("84 04 00 06 32 00 04 04 00");

} // namespace

class TestDjfTranslator : public QObject
{
    Q_OBJECT

    SimPorthaven m_sim;
    NoPause m_noPause;
    std::shared_ptr<DeviceMap> m_map = std::make_shared<DeviceMap>();
    std::unique_ptr<device_data_handler> m_handler;
    // The reply sender can be called while work runs on the global thread pool, so the mutex
    // guards m_replies between that lambda and takeReplies.
    std::mutex m_repliesMutex;
    QStringList m_replies;

    QStringList takeReplies()
    {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        // Returns everything gathered so far and leaves the list empty for the next check.
        return std::exchange(m_replies, QStringList());
    }

    device_data_handler::Settings settings()
    {
        device_data_handler::Settings s;
        // A sleeper that never pauses keeps the rows from waiting on real delays.
        s.sleeper = &m_noPause;
        s.replySender = [this](const QString &text) {
            std::lock_guard<std::mutex> lock(m_repliesMutex);
            m_replies << text;
        };
        return s;
    }

    void send(device_data_handler &handler, const QString &xml)
    {
        handler.slot_writeDevice(xml);
        // Waits for every task on the global pool, so the journal and replies read afterwards
        // include all the work this document started.
        QThreadPool::globalInstance()->waitForDone();
    }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void translate_data();
    void translate();
    void withoutDriverDocumentNothingIsWritten();
    void documentThatDoesNotParse();
    void hostileDocuments_data();
    void hostileDocuments();
    void assignmentLeadInTheDebugStream_data();
    void assignmentLeadInTheDebugStream();
};

void TestDjfTranslator::initTestCase()
{
    m_sim.setDevices(QJsonArray{QJsonObject{{"path", kPath}, {"model", kKey}},
                                QJsonObject{{"path", kPreviousPath}, {"model", kPreviousKey}}});
    DeviceRecords records;
    records.insert(kKey, QJsonObject{{"DevicePath", kPath}, {"Version", kKey}});
    records.insert(kPreviousKey, QJsonObject{{"DevicePath", kPreviousPath}, {"Version", kPreviousKey}});
    // Records pair each model key with its DevicePath, so the handler can find where a document's
    // writes go.
    m_map->replace(records);
    m_handler = std::make_unique<device_data_handler>(nullptr, m_map, settings());
    // Without this driver document the key writer writes no set keys at all;
    // withoutDriverDocumentNothingIsWritten shows that.
    m_handler->loadDriver(QStringLiteral(":/drive/D2.0"));
}

void TestDjfTranslator::init()
{
    // Discards journal lines and replies left by the previous row so each comparison starts empty.
    m_sim.takeJournal();
    takeReplies();
}

void TestDjfTranslator::cleanupTestCase()
{
    m_handler.reset();
}

void TestDjfTranslator::translate_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("journal");

    const QString click = QStringLiteral("单击左键()");
    const QString p2 = profile("2");

    // A reset attribute on the root yields the single Reset line, and the profile, set key and
    // deleted key in the same document add nothing.
    QTest::newRow("reset, whatever else the document holds")
        << doc(p2 + button(12, "MOUSE", click) + deleted(13), QStringLiteral(" action=\"reset\""))
        << QStringList{QStringLiteral("Reset\t%1\t2\t0\t-").arg(kPath)};
    // With a deleted key present the set key is not written, and the deleted index 13 stays 13
    // even though profile 2 is current.
    QTest::newRow("deleted and set key: only the deleted one, not moved by the profile")
        << doc(p2 + button(12, "MOUSE", click) + deleted(13)) << QStringList{write(13, zeros(15))};
    QTest::newRow("set key 5 writes nothing")
        << doc(QStringLiteral("<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"2\" action=\"set\"/>"))
        << QStringList{};
    // Profile 2 moves key 12 by six properties: 12 + (2 - 1) * 6 = 18.
    QTest::newRow("mouse function in profile 2: property 18, no play values")
        << doc(p2 + button(12, "MOUSE", click)) << QStringList{write(18, kMouseHeader + " 01 01 00 00")};
    QTest::newRow("media: play type as given, play count in hex")
        << doc(p2 + button(12, "MEDIA", "静音")) << QStringList{write(18, kPlayHeader + " 03 00 e2 00")};
    // The play type text "12" is read as hexadecimal and stored as byte 12, while the play count
    // 26 is decimal and becomes 1a.
    QTest::newRow("play count 26 is 1a, play type 12 is read as 0x12")
        << doc(p2 + button(12, "MEDIA", "静音", "12", "26"))
        << QStringList{write(18, "01 12 1a 00 00 " + zeros(6) + " 03 00 e2 00")};
    // Header 11 + record 4 + macro 9 = 24 bytes; the slot is property 18 + profile 2 + 89 = 109,
    // which is 6d.
    QTest::newRow("macro of nine bytes: slot 18 + 2 + 89 = 6d, 24 bytes")
        << doc(p2 + button(12, "MACRO", kMacroSteps)) << QStringList{write(18, kPlayHeader + " 04 6d 09 00 " + kMacroBytes)};
    QTest::newRow("macro type in any case")
        << doc(p2 + button(12, "Macro", kMacroSteps)) << QStringList{write(18, kPlayHeader + " 04 6d 09 00 " + kMacroBytes)};
    QTest::newRow("MACROS: the steps of a macro, the count in two bytes")
        << doc(p2 + button(12, "MACROS", kMacroSteps)) << QStringList{write(18, kPlayHeader + " 04 6d 09 00 " + kMacroBytes)};
    // One hundred three-byte steps give 300 bytes, 0x012c, stored low byte first as "2c 01".
    QTest::newRow("MACROS of 300 bytes: 2c 01")
        << doc(p2 + button(12, "MACROS", QStringLiteral("键盘按下(A)").repeated(100)))
        << QStringList{write(18, kPlayHeader + " 04 6d 2c 01 " + QStringLiteral("84 04 00 ").repeated(99) + "84 04 00")};
    // MACRO keeps its count in one byte, so 300 bytes produces no write.
    QTest::newRow("MACRO of 300 bytes does not fit its count byte: nothing")
        << doc(p2 + button(12, "MACRO", QStringLiteral("键盘按下(A)").repeated(100))) << QStringList{};
    QTest::newRow("MACROS without steps: its record alone")
        << doc(p2 + button(12, "MACROS", "nothing")) << QStringList{write(18, kPlayHeader + " 04 6d 00 00")};
    QTest::newRow("MACRO without steps: its record alone")
        << doc(p2 + button(12, "MACRO", "")) << QStringList{write(18, kPlayHeader + " 04 6d 00 00")};
    QTest::newRow("unknown type clears the key in its profile")
        << doc(p2 + button(12, "FOO", "A")) << QStringList{write(18, zeros(15))};
    QTest::newRow("set key 151 writes nothing") << doc(p2 + button(151, "MOUSE", click)) << QStringList{};
    // Key 150 is still written in profile 1, while 151 in the row above writes nothing.
    QTest::newRow("set key 150 in profile 1 is written")
        << doc(button(150, "MOUSE", click)) << QStringList{write(150, kMouseHeader + " 01 01 00 00")};
    // In profile 1 the macro slot is 12 + 1 + 89 = 102, which is 66.
    QTest::newRow("no profile: profile 1")
        << doc(button(12, "MACRO", kMacroSteps)) << QStringList{write(12, kPlayHeader + " 04 66 09 00 " + kMacroBytes)};
    QTest::newRow("profile 0: profile 1")
        << doc(profile("0") + button(12, "MOUSE", click)) << QStringList{write(12, kMouseHeader + " 01 01 00 00")};
    QTest::newRow("negative profile: profile 1")
        << doc(profile("-4") + button(12, "MOUSE", click)) << QStringList{write(12, kMouseHeader + " 01 01 00 00")};
    QTest::newRow("profile that is no number: profile 1")
        << doc(profile("two") + button(12, "MOUSE", click)) << QStringList{write(12, kMouseHeader + " 01 01 00 00")};
    // 20 + (4 - 1) * 6 = 38.
    QTest::newRow("profile 4: six properties a profile")
        << doc(profile("4") + button(20, "MOUSE", click)) << QStringList{write(38, kMouseHeader + " 01 01 00 00")};
    // 120 + (30 - 1) * 6 = 294, a property the device does not take.
    QTest::newRow("profile beyond the properties: nothing")
        << doc(profile("30") + button(120, "MOUSE", click)) << QStringList{};
    // Property 140 + 19 * 6 = 254 is accepted, but its macro slot 254 + 20 + 89 = 363 is not, so
    // nothing is written.
    QTest::newRow("macro slot beyond a property: nothing")
        << doc(profile("20") + button(140, "MACRO", kMacroSteps)) << QStringList{};
    QTest::newRow("negative set and deleted indices: nothing")
        << doc(button(-2, "MOUSE", click)) << QStringList{};
    QTest::newRow("negative deleted index: nothing") << doc(deleted(-1) + button(12, "MOUSE", click)) << QStringList{};
    QTest::newRow("hot key without a play type: an empty part, not written")
        << doc(QStringLiteral("<key index=\"12\" action=\"set\"><fun type=\"HOTKEY\" task=\"A\"/></key>"))
        << QStringList{};
    QTest::newRow("hot key with play values")
        << doc(button(12, "HOTKEY", "Ctrl+A")) << QStringList{write(12, kPlayHeader + " 02 01 04 00")};
    QTest::newRow("the previous model version")
        << doc(button(12, "MOUSE", click), QString(), kPreviousKey)
        << QStringList{write(12, kMouseHeader + " 01 01 00 00", kPreviousPath)};
}

void TestDjfTranslator::translate()
{
    QFETCH(QString, document);
    QFETCH(QStringList, journal);
    send(*m_handler, document);
    // The journal must match line for line, and no reply may be sent for any row.
    QCOMPARE(m_sim.takeJournal(), journal);
    QCOMPARE(takeReplies(), QStringList());
}

void TestDjfTranslator::assignmentLeadInTheDebugStream_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("messages");

    // The first four characters of the encoded assignment, which choose the
    // header, go to the debug stream; a cleared key has none.
    const QString p2 = profile("2");
    QTest::newRow("mouse function, media key, macro: 0x01, 0x03, 0x04")
        << doc(p2 + button(12, "MOUSE", QStringLiteral("单击左键()"))) + doc(p2 + button(12, "MEDIA", "静音")) +
               doc(p2 + button(12, "MACRO", kMacroSteps))
        << QStringList{"DJF assignment begins \"0x01\"", "DJF assignment begins \"0x03\"",
                       "DJF assignment begins \"0x04\""};
    QTest::newRow("unknown type: the cleared key, nothing in the debug stream")
        << doc(p2 + button(12, "FOO", "A")) << QStringList{};
}

void TestDjfTranslator::assignmentLeadInTheDebugStream()
{
    QFETCH(QString, document);
    QFETCH(QStringList, messages);
    DebugMessages debug;
    // One document after the other, so that the messages keep their order.
    for (const QString &one : document.split(QStringLiteral("</configuration>"), Qt::SkipEmptyParts))
        send(*m_handler, one + QStringLiteral("</configuration>"));
    QCOMPARE(debug.take(), messages);
    // A non-empty journal shows the documents were processed, so an empty message list means
    // nothing was logged rather than nothing happening.
    QVERIFY(!m_sim.takeJournal().isEmpty());
}

// A Driver document that is missing: the key writer writes nothing, not even
// the cleared key; a deleted key needs no Driver document.
void TestDjfTranslator::withoutDriverDocumentNothingIsWritten()
{
    // This handler never loads a driver document, unlike m_handler.
    device_data_handler bare(nullptr, m_map, settings());
    send(bare, doc(button(12, "FOO", "A")));
    send(bare, doc(button(12, "MACRO", kMacroSteps)));
    QCOMPARE(m_sim.takeJournal(), QStringList());
    send(bare, doc(deleted(12)));
    // The deleted key is written as fifteen zero bytes even without a driver document.
    QCOMPARE(m_sim.takeJournal(), QStringList{write(12, zeros(15))});
    QCOMPARE(takeReplies(), QStringList());
}

void TestDjfTranslator::documentThatDoesNotParse()
{
    // chopped(2) drops the last two characters so the closing tag is broken; the empty string
    // follows as a second input that cannot parse.
    m_handler->writeDjfDevice(doc(button(12, "MOUSE", "单击左键()")).chopped(2));
    m_handler->writeDjfDevice(QString());
    QCOMPARE(m_sim.takeJournal(), QStringList());
}

void TestDjfTranslator::hostileDocuments_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("non-numeric everything")
        << doc(profile("x") + QStringLiteral("<key index=\"y\" playtype=\"z\" playcount=\"w\" action=\"set\">"
                                             "<fun type=\"MEDIA\" task=\"静音\"/></key>"));
    QTest::newRow("play type with separators")
        << doc(button(12, "MEDIA", "静音", ",,,", "3"));
    QTest::newRow("huge numbers")
        << doc(profile("2147483647") + button(12, "MOUSE", "单击左键()", "99999999999", "99999999999"));
    QTest::newRow("a long macro of every step")
        << doc(button(12, "MACROS",
                      QStringLiteral("键盘按下(A)延迟(5.5)相对定位XY(10,0)鼠标按下(左键)鼠标弹起(左键)").repeated(500)));
    QString many;
    // Indices cycle through 12 to 111, so many keys repeat the same index.
    for (int i = 0; i < 20000; ++i)
        many += button(12 + i % 100, "MOUSE", "单击左键()");
    QTest::newRow("20,000 set keys") << doc(many);
}

// Whatever the document: no crash, and every write the device sees carries
// exactly as many bytes as its length.
void TestDjfTranslator::hostileDocuments()
{
    QFETCH(QString, document);
    send(*m_handler, document);
    const QStringList journal = m_sim.takeJournal();
    // Even 20,000 set keys must lead to at most one write line per document.
    QVERIFY(journal.size() <= 1);
    for (const QString &line : journal) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 5);
        const int length = fields.at(3).toInt();
        // Length must stay between 1 and 2048; the failure message shows the first 200 characters
        // of the line.
        QVERIFY2(length >= 1 && length <= 2048, qPrintable(line.left(200)));
        // The byte field must hold exactly as many space-separated values as the length field
        // states.
        QCOMPARE(fields.at(4).split(QLatin1Char(' ')).size(), length);
    }
    QCOMPARE(takeReplies(), QStringList());
}

QTEST_GUILESS_MAIN(TestDjfTranslator)
#include "tst_djf_translator.moc"

/*
 * Runs VYS page documents through device_data_handler against a SimPorthaven that holds one
 * device, and compares the journal and the page replies with expected lists line by line. A
 * JournalClock is installed as the handler's sleeper: each pause flushes the simulator's journal
 * and then appends a "wait" line, so device calls and pauses come out in the order they were
 * taken. Each test first describes the device (its property memory, or failing writes) and throws
 * away the journal that step made. It then sends a document and waits for the global thread pool
 * before reading. The helper functions build the expected lines: VYS writes, plain property
 * writes, macro-slot reads and key-record headers.
 */
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceMap.h"
#include "platform/Sleeper.h"
#include "tests/support/JournalLines.h"
#include "tests/support/SimPorthaven.h"

#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <mutex>
#include <utility>

// Golden tests of the VYS translator: a page document goes in through the
// handler's dispatch, the simulated Porthaven's journal (with the
// translator's pauses in the order they were taken) and the page's replies
// come out.
namespace {

// The device key, which must match both the document's UsbId value and the record put in the
// device map.
const QString kKey = QStringLiteral("VYS-TQJ-V1.1.0");
const QString kPath = QStringLiteral("/sim/vys");
// These strings are exactly what JournalClock::pause writes for the translator's pauses of 100 and
// 50 milliseconds.
const QString kWait100 = QStringLiteral("wait 100");
const QString kWait50 = QStringLiteral("wait 50");

using JournalLines::zeros;

// rootExtra adds attributes to the root element, for example action="reset"; key lets a row send a
// device key in another case.
QString doc(const QString &body, const QString &rootExtra = QString(), const QString &key = kKey)
{
    return QStringLiteral("<configuration Ver=\"K2.0\" name=\"Tavro\"%1>"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"%2\"/>%3</configuration>")
        .arg(rootExtra, key, body);
}

// A button set by the page with its play values and assignment.
QString button(int index, const QString &type, const QString &task, const QString &playType = QStringLiteral("0"),
               const QString &playCount = QStringLiteral("0"))
{
    // Every set button is declared 15 bytes long, which is the size of the record its expected
    // write carries.
    return QStringLiteral("<key name=\"Button\" index=\"%1\" length=\"15\" playtype=\"%2\" playcount=\"%3\" "
                          "action=\"set\"><fun type=\"%4\" task=\"%5\"/></key>")
        .arg(QString::number(index), playType, playCount, type, task);
}

QString deleted(int index)
{
    // A deleted button is expected to show up as a plain property write of 15 zero bytes at its
    // index.
    return QStringLiteral("<key name=\"Button\" index=\"%1\" length=\"15\" action=\"delete\"/>").arg(index);
}

QString vys(int index, int length, const QString &bytes)
{
    // The journal line of a VYS-specific property write at the given index on the simulated device
    // path.
    return JournalLines::line(QStringLiteral("dcWritePropertyForVYS"), kPath, index, length, bytes);
}

QString vys(int index, const QString &bytes)
{
    // Takes the length from the number of space-separated bytes, so a click record of header plus
    // four bytes comes out as 15.
    return vys(index, bytes.split(QLatin1Char(' ')).size(), bytes);
}

QString propertyWrite(int index, int length, const QString &bytes)
{
    return JournalLines::write(kPath, index, length, bytes);
}

QString slotRead(int slot, bool occupied)
{
    // A read of a 200-byte macro slot; an occupied slot starts with ff, a free one is all zeros.
    return JournalLines::line(QStringLiteral("dcReadProperty"), kPath, slot, 200,
                              occupied ? QStringLiteral("ff ") + zeros(199) : zeros(200));
}

// Every slot read as occupied, the pauses between them, then (once) the
// twenty slots cleared.
QStringList occupiedPass(bool clearAfter)
{
    QStringList lines;
    // The macro slots are 181 to 200, twenty in all, and each one is read in turn.
    for (int slot = 181; slot <= 200; ++slot) {
        lines << slotRead(slot, true);
        // Clearing happens only after slot 200 is read, and writes 200 zero bytes to every slot.
        if (slot == 200 && clearAfter) {
            for (int cleared = 181; cleared <= 200; ++cleared)
                lines << propertyWrite(cleared, 200, zeros(200));
        }
        // There is no wait after the last read unless clearing follows, so a pass without clearing
        // ends right on the read of slot 200.
        if (slot < 200 || clearAfter)
            lines << kWait50;
    }
    return lines;
}

QJsonObject allSlotsOccupied()
{
    // Property memory keyed by slot number, with ff at the start of each slot, so every slot reads
    // as occupied.
    QJsonObject properties;
    for (int slot = 181; slot <= 200; ++slot)
        properties.insert(QString::number(slot), QStringLiteral("ff"));
    return properties;
}

// Header of a key record: play type, play count, the macro's value.
QString header(const QString &playType, const QString &playCount, const QString &a = QStringLiteral("00"),
               const QString &b = QStringLiteral("00"))
{
    // The record header is 01, play type, play count, the macro value low byte then high byte, 00,
    // then zeros. In the first macro row, a write of 24 bytes less 4 and the 9 macro bytes leaves
    // an 11-byte header. The value 300 = 0x012C comes out as 2c 01.
    return QStringList{QStringLiteral("01"), playType, playCount, a, b, QStringLiteral("00"), zeros(5)}.join(' ');
}

// 键盘按下(A)延迟(50)键盘弹起(A): nine bytes.
const QString kMacroSteps = QStringLiteral("键盘按下(A)延迟(50)键盘弹起(A)");
// In the expected records these bytes follow "04 b5 09 00": b5 is slot 181 (b6 in the row for slot
// 182), and 09 is the byte count, which is 03 for the one-step macro 84 04 00.
const QString kMacroBytes = QStringLiteral("84 04 00 06 32 00 04 04 00");

// The translator's pauses land in the journal between the device calls.
class JournalClock : public Sleeper
{
public:
    explicit JournalClock(SimPorthaven &sim) : m_sim(sim) {}

    // The mutex is needed because pauses happen on a thread-pool thread while the test thread
    // calls take().
    void pause(int milliseconds) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines << m_sim.takeJournal() << QStringLiteral("wait %1").arg(milliseconds);
    }

    // Flushes what the simulator logged since the last pause and hands the collected lines over,
    // leaving the list empty for the next document.
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines << m_sim.takeJournal();
        return std::exchange(m_lines, QStringList());
    }

private:
    SimPorthaven &m_sim;
    std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace

class TestVysTranslator : public QObject
{
    Q_OBJECT

    SimPorthaven m_sim;
    // m_clock keeps a reference to m_sim, so m_sim must be declared first in order to be
    // constructed first.
    JournalClock m_clock{m_sim};
    std::shared_ptr<DeviceMap> m_map = std::make_shared<DeviceMap>();
    // Reset in cleanupTestCase, before the members it points to (the clock, and this object
    // through the reply lambda) are destroyed.
    std::unique_ptr<device_data_handler> m_handler;
    // Replies may arrive from pool threads while the test thread reads them, so the list is
    // locked.
    std::mutex m_repliesMutex;
    QStringList m_replies;

    // Sets up a single device with the test path and model, plus any extra keys such as properties
    // or writesFail. take() then discards the journal lines this produced, so a test sees only
    // what its document causes.
    void describeDevice(const QJsonObject &extra = QJsonObject())
    {
        QJsonObject device{{"path", kPath}, {"model", kKey}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            device.insert(it.key(), it.value());
        m_sim.setDevices(QJsonArray{device});
        m_clock.take();
    }

    QStringList takeReplies()
    {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        return std::exchange(m_replies, QStringList());
    }

    void send(const QString &xml)
    {
        m_handler->slot_writeDevice(xml);
        // The handler runs the document on the global pool; waiting ensures the journal and
        // replies are complete before they are compared.
        QThreadPool::globalInstance()->waitForDone();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void translate_data();
    void translate();
    void noFreeSlotAfterClearing();
    void documentThatDoesNotParse_data();
    void documentThatDoesNotParse();
    void hostileDocuments_data();
    void hostileDocuments();
};

void TestVysTranslator::initTestCase()
{
    DeviceRecords records;
    // Maps the device key to the simulated path, so that documents carrying kKey reach that
    // device.
    records.insert(kKey, QJsonObject{{"DevicePath", kPath}, {"Version", kKey}});
    m_map->replace(records);
    device_data_handler::Settings settings;
    // With the clock as sleeper, every translator pause becomes a wait line in the journal instead
    // of a real delay.
    settings.sleeper = &m_clock;
    settings.replySender = [this](const QString &text) {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        m_replies << text;
    };
    m_handler = std::make_unique<device_data_handler>(nullptr, m_map, std::move(settings));
    // Loads the driver description from the :/drive/D2.0 resource before any document is sent.
    m_handler->loadDriver(QStringLiteral(":/drive/D2.0"));
}

void TestVysTranslator::cleanupTestCase()
{
    m_handler.reset();
}

void TestVysTranslator::translate_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QJsonObject>("properties"); // the device's property memory
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<bool>("echo"); // the page gets its document back

    const QJsonObject none;
    // The light element stands for property 162 with length 1, which is where the mode byte is
    // written.
    const QString light = QStringLiteral("<light index=\"162\" length=\"1\">%1</light>");
    const QString setMode = QStringLiteral("<mode index=\"%1\" name=\"%2\" action=\"set\">%3</mode>");
    const QString mouseClick = QStringLiteral("单击左键()");
    // A header with play type and count 00, followed by the four mouse-click bytes: 15 bytes in
    // all.
    const QString clickRecord = header("00", "00") + QStringLiteral(" 01 01 00 00");

    // A root action of "reset" gives a single Reset journal line for the path and nothing else;
    // the page gets no echo.
    QTest::newRow("reset, whatever else the document holds")
        << doc(light.arg(setMode.arg("2", "RGB", "")) + button(11, "MOUSE", mouseClick) + deleted(12),
               QStringLiteral(" action=\"reset\""))
        << none << QStringList{QStringLiteral("Reset\t%1\t2\t0\t-").arg(kPath)} << false;
    // Mode 2 writes only its byte; the buttons after it are never reached and there is no echo.
    QTest::newRow("mode 2: its byte, then the run ends")
        << doc(light.arg(setMode.arg("2", "RGB", "")) + button(11, "MOUSE", mouseClick) + deleted(12)) << none
        << QStringList{vys(162, 1, "02")} << false;
    // Mode 120 writes byte 0x78 and then a 440-byte table at property 120. Each lit key takes four
    // bytes, a key byte and then R G B: key A gives 04 ff 80 00.
    QTest::newRow("mode 120: byte 78, then the colour table")
        << doc(light.arg(setMode.arg("120", "LightUp", "<k name=\"A\" rgb=\"FF8000\"/>"))) << none
        << QStringList{vys(162, 1, "78"), vys(120, 440, "04 ff 80 00 " + zeros(436))} << true;
    // The table is taken from the mode named LightUp, not from the mode that was set. Key B gives
    // 05, and the unknown key name gets 00 followed by its colour.
    QTest::newRow("mode 120: the table comes from the LightUp mode")
        << doc(light.arg(setMode.arg("120", "Custom", "<k name=\"B\" rgb=\"000000\"/>") +
                         "<mode index=\"1\" name=\"LightUp\" length=\"440\"><k name=\"B\" rgb=\"0a0b0c\"/>"
                         "<k name=\"NoSuchKey\" rgb=\"010203\"/></mode>"))
        << none << QStringList{vys(162, 1, "78"), vys(120, 440, "05 0a 0b 0c 00 01 02 03 " + zeros(432))} << true;
    QString manyKeys;
    for (int i = 0; i < 111; ++i)
        manyKeys += QStringLiteral("<k name=\"A\" rgb=\"010203\"/>");
    // 111 keys of 4 bytes make 444 bytes, which is cut to 440, so 110 entries are kept. Mode 100
    // is written as 64.
    QTest::newRow("111 lit keys: the table is cut at 440 entries")
        << doc(light.arg(setMode.arg("100", "LightUp", manyKeys))) << none
        << QStringList{vys(162, 1, "64"), vys(100, 440, QStringLiteral("04 01 02 03 ").repeated(109) + "04 01 02 03")}
        << true;
    QTest::newRow("mode 120 goes on to the keys")
        << doc(light.arg(setMode.arg("120", "LightUp", "")) + button(11, "MOUSE", mouseClick)) << none
        << QStringList{vys(162, 1, "78"), vys(120, 440, zeros(440)), kWait100, kWait100, vys(11, clickRecord)}
        << true;
    // The profile value is written as given, then one pause of 100.
    QTest::newRow("profile number as is, then a pause")
        << doc(QStringLiteral("<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"2\" action=\"set\"/>")) << none
        << QStringList{vys(5, 1, "02"), kWait100} << true;
    QTest::newRow("mouse click: 15 bytes")
        << doc(button(11, "MOUSE", mouseClick)) << none << QStringList{kWait100, kWait100, vys(11, clickRecord)}
        << true;
    // The I/O layer reads every part as hex: play type 12 reaches the device as 0x12.
    QTest::newRow("play type in decimal, play count in hex")
        << doc(button(20, "MEDIA", "静音", "12", "26")) << none
        << QStringList{kWait100, kWait100, vys(20, header("12", "1a") + " 03 00 e2 00")} << true;
    // Task parts after the colon are type|value|count: 1|300|2 gives type 01, count 02 and value
    // 2c 01. Slot 181 reads free and is named as b5.
    QTest::newRow("macro: play values from the task, slot 181")
        << doc(button(11, "Macro", kMacroSteps + ":1|300|2")) << none
        << QStringList{kWait100, slotRead(181, false), kWait100,
                       vys(11, 24, header("01", "02", "2c", "01") + " 04 b5 09 00 " + kMacroBytes)}
        << true;
    // Slot 181 is taken, so after a pause of 50 slot 182 is read and named as b6; 0|5|1 gives type
    // 00, count 01, value 05.
    QTest::newRow("macro: slot 181 taken, 182 named")
        << doc(button(11, "Macro", kMacroSteps + ":0|5|1")) << QJsonObject{{"181", "ff"}}
        << QStringList{kWait100, slotRead(181, true), kWait50, slotRead(182, false), kWait100,
                       vys(11, header("00", "01", "05", "00") + " 04 b6 09 00 " + kMacroBytes)}
        << true;
    // A full pass finds every slot taken and clears them all; the next read of 181 is then free
    // and the macro goes there.
    QTest::newRow("all twenty slots taken: cleared, then 181")
        << doc(button(11, "Macro", kMacroSteps + ":1|300|2")) << allSlotsOccupied()
        << (QStringList{kWait100} + occupiedPass(true) +
            QStringList{slotRead(181, false), kWait100,
                        vys(11, header("01", "02", "2c", "01") + " 04 b5 09 00 " + kMacroBytes)})
        << true;
    // Without three play values the button's own attributes are used: playtype 3 and playcount 10
    // read as hex become 03 and 0a.
    QTest::newRow("macro task without play values: the key's own")
        << doc(button(11, "Macro", "键盘按下(A)", "3", "10")) << none
        << QStringList{kWait100, slotRead(181, false), kWait100,
                       vys(11, header("03", "0a") + " 04 b5 03 00 84 04 00")}
        << true;
    QTest::newRow("macro task with two play values: the key's own")
        << doc(button(11, "Macro", "键盘按下(A):1|300", "3", "10")) << none
        << QStringList{kWait100, slotRead(181, false), kWait100,
                       vys(11, header("03", "0a") + " 04 b5 03 00 84 04 00")}
        << true;
    QTest::newRow("macro task with an empty part after the colon")
        << doc(button(11, "Macro", "键盘按下(A):", "3", "10")) << none
        << QStringList{kWait100, slotRead(181, false), kWait100,
                       vys(11, header("03", "0a") + " 04 b5 03 00 84 04 00")}
        << true;
    // 4660 = 0x1234 is written low byte first as 34 12, and the count 255 as ff.
    QTest::newRow("macro value's high byte: 0x1234")
        << doc(button(11, "Macro", "键盘按下(A):2|4660|255")) << none
        << QStringList{kWait100, slotRead(181, false), kWait100,
                       vys(11, header("02", "ff", "34", "12") + " 04 b5 03 00 84 04 00")}
        << true;
    // The type is matched case-sensitively: MACRO is refused after the two pauses, and the
    // document is still echoed.
    QTest::newRow("MACRO in capitals: no macro record, refused")
        << doc(button(11, "MACRO", kMacroSteps + ":1|300|2")) << none << QStringList{kWait100, kWait100} << true;
    QTest::newRow("macro under a device key in other case: no macro record, no device")
        << doc(button(11, "Macro", kMacroSteps + ":1|300|2"), QString(), QStringLiteral("vys-tqj-v1.1.0")) << none
        << QStringList{kWait100, kWait100} << true;
    // One hundred three-byte steps make 300 bytes, more than a one-byte count can hold; no slot is
    // read and nothing is written.
    QTest::newRow("macro longer than its count byte: not written")
        << doc(button(11, "Macro", QStringLiteral("键盘按下(A)").repeated(100) + ":1|2|3")) << none
        << QStringList{kWait100} << true;
    QTest::newRow("macro without steps: no slot taken, not written")
        << doc(button(11, "Macro", "nothing:1|2|3") + deleted(12)) << none
        << QStringList{kWait100, propertyWrite(12, 15, zeros(15))} << true;
    QTest::newRow("unknown type: refused")
        << doc(button(11, "FOO", "A")) << none << QStringList{kWait100, kWait100} << true;
    QTest::newRow("key 150 is written")
        << doc(button(150, "MOUSE", mouseClick)) << none << QStringList{kWait100, kWait100, vys(150, clickRecord)}
        << true;
    QTest::newRow("key 151 is ignored") << doc(button(151, "MOUSE", mouseClick)) << none << QStringList{} << true;
    // The set button is written before the deleted one, even though the document lists the delete
    // first.
    QTest::newRow("set key, then deleted key")
        << doc(deleted(12) + button(11, "MOUSE", mouseClick)) << none
        << QStringList{kWait100, kWait100, vys(11, clickRecord), propertyWrite(12, 15, zeros(15))} << true;
    QTest::newRow("negative key index: nothing")
        << doc(button(-1, "MOUSE", mouseClick) + deleted(-3)) << none << QStringList{} << true;
    // Mode 300 gives no write, and the buttons after it are neither written nor echoed.
    QTest::newRow("mode index beyond a property: nothing, the run ends")
        << doc(light.arg(setMode.arg("300", "LightUp", "")) + button(11, "MOUSE", mouseClick)) << none
        << QStringList{} << false;
    QTest::newRow("set key without attributes: refused")
        << doc(QStringLiteral("<key action=\"set\"/>")) << none << QStringList{kWait100, kWait100} << true;
    // A mode outside a light element, and a light element without attributes, end the run with no
    // writes and no echo.
    QTest::newRow("set mode without a light element: refused, the run ends")
        << doc(QStringLiteral("<mode index=\"1\" action=\"set\"/><light><mode index=\"1\" action=\"set\"/></light>"))
        << none << QStringList{} << false;
}

void TestVysTranslator::translate()
{
    QFETCH(QString, document);
    QFETCH(QJsonObject, properties);
    QFETCH(QStringList, journal);
    QFETCH(bool, echo);
    // The property memory in the row decides which macro slots read as occupied.
    describeDevice(QJsonObject{{"properties", properties}});
    takeReplies();
    send(document);
    QCOMPARE(m_clock.take(), journal);
    QCOMPARE(takeReplies(), echo ? QStringList{document} : QStringList());
}

// Slots that still read as taken after they were cleared: the key is not
// written, the rest of the document still is.
void TestVysTranslator::noFreeSlotAfterClearing()
{
    // writesFail keeps the cleared slots occupied, so the second pass still finds none free. The
    // journal lists the attempted writes anyway, and the delete after the macro still goes
    // through.
    describeDevice(QJsonObject{{"properties", allSlotsOccupied()}, {"writesFail", true}});
    takeReplies();
    const QString document = doc(button(11, "Macro", kMacroSteps + ":1|300|2") + deleted(12));
    send(document);
    QCOMPARE(m_clock.take(),
             QStringList{kWait100} + occupiedPass(true) + occupiedPass(false) + QStringList{propertyWrite(12, 15, zeros(15))});
    QCOMPARE(takeReplies(), QStringList{document});
}

void TestVysTranslator::documentThatDoesNotParse_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("cut short") << doc(button(11, "MOUSE", "单击左键()")).chopped(3);
    QTest::newRow("empty") << QString();
    QTest::newRow("unclosed attribute") << QStringLiteral("<configuration Ver=\"K2.0><key/></configuration>");
}

void TestVysTranslator::documentThatDoesNotParse()
{
    QFETCH(QString, document);
    describeDevice();
    takeReplies();
    // Calls writeVysDevice directly rather than through dispatch, so there is no pool to wait for.
    // A document that does not parse gives no device call and no reply.
    m_handler->writeVysDevice(document);
    QCOMPARE(m_clock.take(), QStringList());
    QCOMPARE(takeReplies(), QStringList());
}

void TestVysTranslator::hostileDocuments_data()
{
    QTest::addColumn<QString>("document");
    QString lit;
    // Twenty thousand lit keys, far more than the 440-byte table can hold, with rgb values that
    // are plain decimal numbers.
    for (int i = 0; i < 20000; ++i)
        lit += QStringLiteral("<k name=\"A\" rgb=\"%1\"/>").arg(i);
    QTest::newRow("20,000 lit keys")
        << doc(QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"200\" name=\"LightUp\" action=\"set\">%1"
                              "</mode></light>").arg(lit));
    QTest::newRow("colours with separators")
        << doc(QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"200\" name=\"LightUp\" action=\"set\">"
                              "<k name=\"单击左键()\" rgb=\",,,,,,,,\"/></mode></light>"));
    QTest::newRow("non-numeric indices and lengths")
        << doc(QStringLiteral("<light index=\"x\" length=\"y\"><mode index=\"z\" action=\"set\"/></light>"
                              "<key index=\"five\" length=\"\" value=\"1,2,3\" action=\"set\"/>"));
    QTest::newRow("profile with a longer value than its length")
        << doc(QStringLiteral("<key index=\"5\" length=\"1\" value=\"1,2,3\" action=\"set\"/>"));
    // Numbers beyond the int range in the play values, the key attributes and a delete index.
    QTest::newRow("huge numbers")
        << doc(button(11, "Macro", "键盘按下(A):99999999999|99999999999|99999999999", "99999999999", "-99999999") +
               QStringLiteral("<key index=\"99999999999\" action=\"delete\"/>"));
    QTest::newRow("a macro of every step, repeated")
        << doc(button(11, "Macro",
                      QStringLiteral("键盘按下(A)延迟(5.5)相对定位XY(10,0)鼠标按下(左键)鼠标弹起(左键)键盘弹起(Ctrl)").repeated(400)));
    // A delete that asks for 3000 bytes, more than the 2048 the test allows per write.
    QTest::newRow("delete with a length of its own")
        << doc(QStringLiteral("<key index=\"12\" length=\"3000\" action=\"delete\"/>"));
}

// Whatever the document: no crash, and every write the device sees carries
// exactly as many bytes as its length, inside one property.
void TestVysTranslator::hostileDocuments()
{
    QFETCH(QString, document);
    describeDevice();
    send(document);
    const QStringList journal = m_clock.take();
    for (const QString &line : journal) {
        // Only write lines are checked: each has five tab-separated fields, the fourth giving the
        // length and the fifth the bytes.
        if (!line.startsWith(QLatin1String("dcWrite")))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 5);
        const int length = fields.at(3).toInt();
        // On failure only the first 200 characters of the line are printed, since a write line can
        // hold thousands of bytes.
        QVERIFY2(length >= 1 && length <= 2048, qPrintable(line.left(200)));
        QCOMPARE(fields.at(4).split(QLatin1Char(' ')).size(), length);
    }
}

QTEST_GUILESS_MAIN(TestVysTranslator)
#include "tst_vys_translator.moc"

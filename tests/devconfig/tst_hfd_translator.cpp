/*
 * Drives configuration documents through device_data_handler::writeHfdDevice against a simulated
 * device and checks three outputs: the simulated journal, the replies caught by the replySender
 * lambda, and emissions of SigcallbackReasult. Expected journals are built from the HfdJournal
 * helpers (transaction, wait, start, read) together with the byte-area builders below, so each row
 * states the exact bytes the device must see. One handler is built in initTestCase with a
 * JournalSleeper and shared by every row. Before each test, init gives a fresh simulated device
 * and empties the journal and the replies. The concurrency tests build their own handler with
 * ShortPause and cut the journal back into whole transactions.
 */
#include "tests/support/HfdJournal.h"
#include "tests/support/SimPorthaven.h"

#include "client/devconfig/HfdTransactionLocks.h"
#include "client/devconfig/Translation.h"
#include "client/devices/CommandString.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceMap.h"
#include "client/devconfig/translators/HfdItems.h"

#include <QMap>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <mutex>

// Golden tests of the HFD translator: a configuration document goes in,
// the simulated Porthaven's journal (with the pauses written into it) and
// the page replies come out.
using namespace HfdJournal;

namespace {

// A multi-argument QString::arg fills %1 to %3 in a single pass, so a body that happens to contain
// "%1" is not substituted again. rootExtra goes inside the opening tag, for example "
// action=\"reset\"". Passing an empty QString as profile leaves out CurProfile altogether.
QString doc(const QString &body, const QString &rootExtra = QString(),
            const QString &profile = QStringLiteral("<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"1\"/>"))
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\"%1>"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"0C458075\"/>%2%3"
                          "</configuration>")
        .arg(rootExtra, profile, body);
}

// values holds five blank-separated fields, in key order. For example, "3 ff8000 1 4 2" gives
// LightMode 3, LightRGB ff8000, direction 1, brightness 4 and speed 2, which matches modeArea(3,
// 0xff, 0x80, 0x00, 1, 4, 2). A missing field becomes an empty value through QStringList::value.
QString mode(const QString &index, const QString &name, const QString &action, const QString &values)
{
    const QStringList v = values.split(QLatin1Char(' '));
    return QStringLiteral("<mode index=\"%1\" name=\"%2\"%3><key name=\"LightMode\" value=\"%4\"/>"
                          "<key name=\"LightRGB\" value=\"%5\"/><key name=\"LightDirection\" value=\"%6\"/>"
                          "<key name=\"LightBrightness\" value=\"%7\"/><key name=\"LightSpeed\" value=\"%8\"/></mode>")
        .arg(index, name, action.isEmpty() ? QString() : QStringLiteral(" action=\"%1\"").arg(action), v.value(0),
             v.value(1), v.value(2), v.value(3), v.value(4));
}

// The name K<rc> and the rc attribute come from the same text. With an empty action, no attribute
// is written, so the tag reads rc="1"><fun. Expected replies add the blank that removing an action
// leaves behind with replace("\"><fun", "\" ><fun").
QString key(const QString &rc, const QString &action, const QString &type, const QString &task,
            const QString &index = QString())
{
    return QStringLiteral("<key name=\"K%1\" rc=\"%1\"%2><fun type=\"%3\" task=\"%4\"%5/></key>")
        .arg(rc, action.isEmpty() ? QString() : QStringLiteral(" action=\"%1\"").arg(action), type, task,
             index.isEmpty() ? QString() : QStringLiteral(" index=\"%1\"").arg(index));
}

// The lighting-mode table: records 1-20 numbered, record 21 the mode, then
// 48 bytes of 0.
QByteArray modeArea(quint8 lightMode, quint8 r, quint8 g, quint8 b, quint8 direction, quint8 brightness, quint8 speed)
{
    // Each record is 16 bytes, so 21 records plus the 48 zero bytes come to 384 bytes, which is
    // six frames of 64.
    QByteArray area;
    // The record number comes first, then 0x01 for a numbered record or 0x00 for the mode record.
    // Every record carries the same colour, direction, brightness and speed.
    auto record = [&](quint8 first, quint8 second) {
        const quint8 bytes[] = {first, second, r, g, b, direction, brightness, speed,
                                0x01, 0x10, 0x0c, 0x00, 0x00, 0x00, 0xaa, 0x55};
        area.append(reinterpret_cast<const char *>(bytes), sizeof bytes);
    };
    for (quint8 k = 1; k <= 20; ++k)
        record(k, 0x01);
    record(lightMode, 0x00);
    area.append(QByteArray(48, '\0'));
    return area;
}

// 144 entries of 80 r g b; entries not named are 80 00 00 00.
QByteArray colourArea(const QMap<int, QByteArray> &entries)
{
    // There are 144 entries of 4 bytes, 576 bytes in all. Each value must be exactly 3 bytes, or
    // every later entry shifts.
    QByteArray area;
    for (int entry = 0; entry < 144; ++entry)
        area.append(char(0x80)).append(entries.value(entry, QByteArray(3, '\0')));
    return area;
}

// 160 entries of 4 bytes, 0 unless named, the last two bytes aa 55.
QByteArray keyArea(const QMap<int, QByteArray> &entries)
{
    // Keys must lie in 0..159. The two marker bytes are written after the entries, so they always
    // overwrite the last two bytes of entry 159.
    QByteArray area(640, '\0');
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        area.replace(it.key() * 4, 4, it.value());
    area[638] = char(0xaa);
    area[639] = char(0x55);
    return area;
}

// Each int is cut to a char, so only its low byte is kept.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// Expected runs hold one wait(10) after the lighting transaction. Rows with no lighting put that
// wait in front of the key transaction instead.
QStringList lighting(const QByteArray &area, quint8 profile = 1)
{
    return transaction(lightingModes(), profile, area) << wait(10);
}

QStringList keys(const QByteArray &area, quint8 profile = 1)
{
    return transaction(keyFunctions(), profile, area);
}

// Drops the answer field of read lines: what a read returns depends on
// which transaction wrote the transfer memory last.
QStringList withoutReadAnswers(QStringList lines)
{
    for (QString &line : lines) {
        if (line.startsWith(QLatin1String("dcReadHFDData")))
            line = line.section(QLatin1Char('\t'), 0, 3);
    }
    return lines;
}

// Lets a comparison ignore pauses, which depend on the sleeper and not on the device calls.
QStringList withoutWaits(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("wait ")))
            result << line;
    }
    return result;
}

// A real pause short enough for a test and long enough that transactions
// on several threads would overlap without the device lock.
class ShortPause : public Sleeper
{
public:
    // Sleeps 300 microseconds whatever length is asked for, and writes no journal line. That is
    // why the concurrency test drops wait lines from its expected transactions.
    void pause(int milliseconds) override
    {
        if (milliseconds > 0)
            QThread::usleep(300);
    }
};

} // namespace

class TestHfdTranslator : public QObject
{
    Q_OBJECT

    SimPorthaven m_sim;
    // Filled once in initTestCase and shared with every handler, which look up devices in it.
    std::shared_ptr<DeviceMap> m_map = std::make_shared<DeviceMap>();
    // Given to the shared handler, so its pauses appear as wait lines in the expected journals.
    JournalSleeper m_sleeper;
    std::unique_ptr<device_data_handler> m_handler;
    // Guards m_replies: replies can arrive from pool threads through slot_writeDevice or the
    // concurrent writes.
    std::mutex m_repliesMutex;
    QStringList m_replies;

    // Takes the replies and clears the list under the lock. Callers also use it just to throw away
    // old replies.
    QStringList takeReplies()
    {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        QStringList replies = m_replies;
        m_replies.clear();
        return replies;
    }

    // The reply lambda captures this, so a handler made here must not outlive the test object.
    // Each handler loads the D4.0 driver from resources.
    std::unique_ptr<device_data_handler> makeHandler(Sleeper *sleeper)
    {
        device_data_handler::Settings settings;
        settings.sleeper = sleeper;
        settings.replySender = [this](const QString &text) {
            std::lock_guard<std::mutex> lock(m_repliesMutex);
            m_replies << text;
        };
        auto handler = std::make_unique<device_data_handler>(nullptr, m_map, std::move(settings));
        handler->loadDriver(QStringLiteral(":/drive/D4.0"));
        return handler;
    }

    // Every transaction in `journal` has its start, read, all its frames of
    // 64 bytes, its end and its closing in one run.
    static void verifyWholeTransactions(const QStringList &journal);

private slots:
    void initTestCase();
    void init();
    void translate_data();
    void translate();
    void keyRecord_data();
    void keyRecord();
    void replyDropsActions_data();
    void replyDropsActions();
    void dispatchedDocumentReachesTheDevice();
    void deviceNotListed();
    void badInput_data();
    void badInput();
    void transactionsOfOneDeviceNeverInterleave();
    void locksOfOtherDevicesDoNotWait();
};

// Lists one device under kListedKey at kPath. Every test except the concurrency one uses the
// single handler built here.
void TestHfdTranslator::initTestCase()
{
    DeviceRecords records;
    records.insert(kListedKey, QJsonObject{{"DevicePath", kPath}});
    m_map->replace(records);
    m_handler = makeHandler(&m_sleeper);
}

void TestHfdTranslator::init()
{
    // A fresh device for every row: transfer memory empty but for the
    // power answer.
    m_sim.setDevices(QJsonArray{
        QJsonObject{{"path", kPath}, {"hfd", QJsonObject{{"97", "a0 a1 a2 a3 5a a5"}}}}});
    // Throws away whatever setDevices wrote, so each row's journal starts empty.
    m_sim.takeJournal();
    // Drops replies left over from the previous row or test.
    takeReplies();
}

void TestHfdTranslator::translate_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("results"); // emissions of the result signal

    const QString waveMode = QStringLiteral("<light>") +
                             mode("1", "Wave", "set", "3 ff8000 1 4 2") + QStringLiteral("</light>");
    // The reply is the document with action="set" removed, and the result signal fires once.
    QTest::newRow("lighting mode: twenty numbered records, the mode record, 48 bytes of 0")
        << doc(waveMode) << lighting(modeArea(3, 0xff, 0x80, 0x00, 1, 4, 2))
        << QStringList{doc(waveMode).remove(QStringLiteral("action=\"set\""))} << 1;

    // rc 144 and -1 fall outside the 144 entries and are dropped. Hex is read without regard to
    // case. A short "0a" fills only the first byte, and "a,b,c," is read as the comma-separated
    // bytes 0a 0b 0c.
    const QString lightUp = QStringLiteral(
        "<light><mode index=\"2\" name=\"LightUp\" action=\"set\">"
        "<k rc=\"0\" rgb=\"102030\"/><k rc=\"143\" rgb=\"FFfFff\"/><k rc=\"144\" rgb=\"ffffff\"/>"
        "<k rc=\"-1\" rgb=\"ffffff\"/><k rc=\"7\" rgb=\"0a\"/><k rc=\"8\" rgb=\"a,b,c,\"/></mode></light>");
    // Once per-key colours are present, only the colour transaction runs: no pause, no key area,
    // no power request, no reply and no result.
    QTest::newRow("per-key colours end the run: no key area, power, reply or result")
        << doc(lightUp + key("3", "set", "KEYBOARD", "A") + QStringLiteral("<key name=\"Power\" action=\"set\"/>"))
        << transaction(perKeyColours(), 0x81,
                       colourArea({{0, bytes({0x10, 0x20, 0x30})},
                                   {143, bytes({0xff, 0xff, 0xff})},
                                   {7, bytes({0x0a, 0, 0})},
                                   {8, bytes({0x0a, 0x0b, 0x0c})}}))
        << QStringList{} << 0;

    const QString twoModes = QStringLiteral("<light>") + mode("0", "Static", "", "1 010203 0 5 3") +
                             mode("1", "Wave", "set", "3 ff8000 1 4 2") + QStringLiteral("</light>");
    // Reset writes the mode of index 0 (Static 1 010203 0 5 3), not the Wave mode marked set. It
    // also writes key 2 even though that key has no action.
    const QString resetDoc = doc(twoModes + key("2", "", "KEYBOARD", "A"), QStringLiteral(" action=\"reset\""));
    QTest::newRow("reset: the mode of index 0, the whole key area, the reply")
        << resetDoc
        << lighting(modeArea(1, 0x01, 0x02, 0x03, 0, 5, 3)) + keys(keyArea({{2, bytes({2, 0, 4, 0})}}))
        << QStringList{QString(resetDoc).remove(QStringLiteral("action=\"set\"")).remove(QStringLiteral("action=\"reset\""))}
        << 1;

    // Key 5 has no fun element, so it fills no entry. The expected reply keeps action="get" and
    // shows the blank that each removed action leaves.
    QTest::newRow("every key with an assignment is written, whatever its action")
        << doc(key("1", "get", "KEYBOARD", "A") + key("3", "set", "HOTKEY", "Ctrl+A") +
               key("4", "delete", "KEYBOARD", "B") + QStringLiteral("<key name=\"NoFun\" rc=\"5\" action=\"set\"/>"))
        << QStringList{wait(10)} +
               keys(keyArea({{1, bytes({2, 0, 4, 0})}, {3, bytes({2, 1, 4, 0})}, {4, bytes({2, 0, 5, 0})}}))
        << QStringList{
               doc(key("1", "get", "KEYBOARD", "A") + QStringLiteral("<key name=\"K3\" rc=\"3\" ><fun type=\"HOTKEY\" "
                                                                      "task=\"Ctrl+A\"/></key>") +
                   QStringLiteral("<key name=\"K4\" rc=\"4\" ><fun type=\"KEYBOARD\" task=\"B\"/></key>"
                                  "<key name=\"NoFun\" rc=\"5\" />"))}
        << 1;

    // Entries 160, -1 and 99999999999 are skipped. Entry 159 gets KEYBOARD A, 02 00 04 00, but the
    // marker overwrites its last two bytes, giving 02 00 aa 55.
    QTest::newRow("entries outside the key area are skipped; the last entry ends in aa 55")
        << doc(key("160", "set", "KEYBOARD", "A") + key("-1", "set", "KEYBOARD", "A") +
               key("159", "set", "KEYBOARD", "A") + key("99999999999", "set", "KEYBOARD", "A"))
        << QStringList{wait(10)} + keys(keyArea({{159, bytes({2, 0, 0xaa, 0x55})}}))
        << QStringList{doc(key("160", "", "KEYBOARD", "A") + key("-1", "", "KEYBOARD", "A") +
                           key("159", "", "KEYBOARD", "A") + key("99999999999", "", "KEYBOARD", "A"))
                           .replace(QStringLiteral("\"><fun"), QStringLiteral("\" ><fun"))}
        << 1;

    // Entry numbers are decimal: a fraction is dropped, an exponent or a
    // hexadecimal prefix makes the text no number, which is entry 0.
    QTest::newRow("key entry numbers: \"1e1\" and \"0x9\" are 0, \"3.7\" is 3")
        << doc(key("1e1", "set", "KEYBOARD", "A") + key("3.7", "set", "KEYBOARD", "B") +
               key("0x9", "set", "KEYBOARD", "C"))
        << QStringList{wait(10)} + keys(keyArea({{0, bytes({2, 0, 6, 0})}, {3, bytes({2, 0, 5, 0})}}))
        << QStringList{doc(key("1e1", "", "KEYBOARD", "A") + key("3.7", "", "KEYBOARD", "B") +
                           key("0x9", "", "KEYBOARD", "C"))
                           .replace(QStringLiteral("\"><fun"), QStringLiteral("\" ><fun"))}
        << 1;
    const QString colourNumbers = QStringLiteral(
        "<light><mode index=\"2\" name=\"LightUp\" action=\"set\">"
        "<k rc=\"1e1\" rgb=\"010101\"/><k rc=\"2.9\" rgb=\"020202\"/><k rc=\"1E2\" rgb=\"030303\"/>"
        "<k rc=\" 5 \" rgb=\"050505\"/><k rc=\"6x\" rgb=\"060606\"/></mode></light>");
    // "1e1", "1E2" and "6x" all map to entry 0, and the last of them, 060606, wins. " 5 " with its
    // blanks is read as entry 5.
    QTest::newRow("colour entry numbers: \"1e1\", \"1E2\" and \"6x\" are 0, \"2.9\" is 2")
        << doc(colourNumbers)
        << transaction(perKeyColours(), 0x81,
                       colourArea({{0, bytes({6, 6, 6})}, {2, bytes({2, 2, 2})}, {5, bytes({5, 5, 5})}}))
        << QStringList{} << 0;

    // The FOO record for rc 6 yields fewer than four parts and clears the entry that KEYBOARD A
    // had filled. The area ends all zero except for the marker.
    QTest::newRow("a later record of fewer than four parts clears its entry")
        << doc(key("6", "set", "KEYBOARD", "A") + key("6", "set", "FOO", "A"))
        << QStringList{wait(10)} + keys(keyArea({}))
        << QStringList{doc(key("6", "", "KEYBOARD", "A") + key("6", "", "FOO", "A"))
                           .replace(QStringLiteral("\"><fun"), QStringLiteral("\" ><fun"))}
        << 1;

    // This CurProfile has no index or length attributes. Profile 2 still reaches both the lighting
    // and the key transaction.
    const QString profileTwo = QStringLiteral("<key name=\"CurProfile\" value=\"2\"/>");
    QTest::newRow("the current profile opens the mode and key areas")
        << doc(waveMode + key("0", "set", "KEYBOARD", "A"), QString(), profileTwo)
        << lighting(modeArea(3, 0xff, 0x80, 0x00, 1, 4, 2), 2) + keys(keyArea({{0, bytes({2, 0, 4, 0})}}), 2)
        << QStringList{doc(waveMode + key("0", "set", "KEYBOARD", "A"), QString(), profileTwo)
                           .remove(QStringLiteral("action=\"set\""))}
        << 1;
    // A missing CurProfile, a value of 0 and a value of x all fall back to profile 1.
    for (const QString &profile : {QString(), QStringLiteral("<key name=\"CurProfile\" value=\"0\"/>"),
                                   QStringLiteral("<key name=\"CurProfile\" value=\"x\"/>")}) {
        QTest::newRow(qPrintable(QStringLiteral("no usable current profile: profile 1 (%1)").arg(profile)))
            << doc(key("0", "set", "KEYBOARD", "A"), QString(), profile)
            << QStringList{wait(10)} + keys(keyArea({{0, bytes({2, 0, 4, 0})}}))
            << QStringList{doc(key("0", "set", "KEYBOARD", "A"), QString(), profile).remove(QStringLiteral("action=\"set\""))}
            << 1;
    }

    const QString power = QStringLiteral("<key name=\"Power\" action=\"set\"/>");
    // The power request's read returns the six bytes that init preset under "97" on the simulated
    // device.
    QTest::newRow("power request: start 97 and at once its read; a set key also writes the key area")
        << doc(power)
        << QStringList{wait(10)} + keys(keyArea({})) +
               QStringList{start(97, 64, 0x00), read(97, 64, bytes({0xa0, 0xa1, 0xa2, 0xa3, 0x5a, 0xa5}))}
        << QStringList{doc(power).remove(QStringLiteral("action=\"set\""))} << 1;

    // No action appears anywhere in this document, so no key area is written, unlike the row where
    // get and delete keys sit beside a set.
    QTest::newRow("nothing to write: the pause, the reply and the result")
        << doc(key("1", "", "KEYBOARD", "A")) << QStringList{wait(10)} << QStringList{doc(key("1", "", "KEYBOARD", "A"))}
        << 1;

    // The root is reset with no modes, so the mode record is written all zero and the key area
    // empty. Each removed action leaves its blank before > or />.
    QTest::newRow("reply keeps the blank before a removed last attribute and the declaration")
        << QStringLiteral("<?xml version=\"1.0\"?>\n<configuration action=\"reset\">"
                          "<key name=\"UsbId\" value=\"0c458075\" action=\"set\"/></configuration>")
        << lighting(modeArea(0, 0, 0, 0, 0, 0, 0)) + keys(keyArea({}))
        << QStringList{QStringLiteral("<?xml version=\"1.0\"?>\n<configuration >"
                                      "<key name=\"UsbId\" value=\"0c458075\" /></configuration>")}
        << 1;

    // The document is cut off in mid-tag: no device call, no reply and no signal.
    QTest::newRow("a document that does not parse: nothing at all")
        << QStringLiteral("<configuration><key name=\"UsbId\" value=\"0c458075\"") << QStringList{} << QStringList{}
        << 0;
}

// The journal is compared as soon as writeHfdDevice returns, so the whole run must finish inside
// that call. Every emission must carry false as its first argument.
void TestHfdTranslator::translate()
{
    QFETCH(QString, document);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, replies);
    QFETCH(int, results);
    QSignalSpy spy(m_handler.get(), &device_data_handler::SigcallbackReasult);
    m_handler->writeHfdDevice(document);
    QCOMPARE(m_sim.takeJournal(), journal);
    QCOMPARE(takeReplies(), replies);
    QCOMPARE(spy.count(), results);
    for (const QList<QVariant> &arguments : spy)
        QCOMPARE(arguments.value(0).toBool(), false);
}

// Each row writes key rc 5 and expects these four bytes at entry 5 of the key area.
void TestHfdTranslator::keyRecord_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QByteArray>("record"); // entry 5 of the key area

    QTest::newRow("keyboard key A") << "KEYBOARD" << "A" << "" << bytes({2, 0, 4, 0});
    QTest::newRow("Ctrl+A") << "HOTKEY" << "Ctrl+A" << "" << bytes({2, 1, 4, 0});
    QTest::newRow("Ctrl+Shift+A") << "HOTKEY" << "Ctrl+Shift+A" << "" << bytes({2, 3, 4, 0});
    // From the rows around it, Ctrl is 1, Shift 2, Alt 4 and Win 8, so Shift+Win gives 2 + 8 =
    // 0x0a.
    QTest::newRow("Shift+Win+A: modifier byte 0x0A") << "HOTKEY" << "Shift+Win+A" << "" << bytes({2, 0x0a, 4, 0});
    QTest::newRow("Ctrl+Shift+Alt+A") << "HOTKEY" << "Ctrl+Shift+Alt+A" << "" << bytes({2, 7, 4, 0});
    // The leading, doubled and trailing plus signs are dropped, and the type is read without
    // regard to case.
    QTest::newRow("empty parts of a combination are dropped") << "hotkey" << "+Ctrl++A+" << "" << bytes({2, 1, 4, 0});
    QTest::newRow("five keys: no record, entry cleared") << "HOTKEY" << "Ctrl+Shift+Alt+Win+A" << "" << bytes({0, 0, 0, 0});
    QTest::newRow("key without a Driver row: entry cleared") << "KEYBOARD" << "NoSuchKey" << "" << bytes({0, 0, 0, 0});
    // Byte 7 marks rapid fire, then the count (20 = 0x14), then the button code. The rows give
    // left 1, right 2, middle 4, back 8 and forward 0x10, and the text before the colon is not
    // checked.
    QTest::newRow("rapid fire of the right button 20 times") << "GKEY" << "连发:mouseRight|20" << "" << bytes({7, 0x14, 2, 0});
    QTest::newRow("rapid fire of the left button") << "GKEY" << "g:mouseLeft|3" << "" << bytes({7, 3, 1, 0});
    QTest::newRow("rapid fire of the middle button") << "GKEY" << "g:mouseMiddle|3" << "" << bytes({7, 3, 4, 0});
    QTest::newRow("rapid fire of the forward button") << "GKEY" << "g:mouseForward|3" << "" << bytes({7, 3, 0x10, 0});
    QTest::newRow("rapid fire of the back button") << "GKEY" << "g:mouseBack|3" << "" << bytes({7, 3, 8, 0});
    QTest::newRow("rapid fire of a Driver task: its code") << "GKEY" << "连发:左键|20" << "" << bytes({7, 0x14, 1, 0});
    QTest::newRow("rapid fire of a key") << "GKEY" << "连发:A|2" << "" << bytes({7, 2, 4, 0});
    QTest::newRow("rapid fire without a count: entry cleared") << "GKEY" << "连发:mouseLeft" << "" << bytes({0, 0, 0, 0});
    QTest::newRow("rapid fire without a button: entry cleared") << "GKEY" << "连发" << "" << bytes({0, 0, 0, 0});
    // Byte 6 marks a macro, followed by the index attribute 3, the mode taken from the last
    // number, and the first number (10 = 0x0a).
    QTest::newRow("macro 3, mode 2") << "MACRO" << "宏:10|0|2" << "3" << bytes({6, 3, 2, 0x0a});
    QTest::newRow("macro, last number 5: mode 1") << "MACRO" << "宏:10|0|5" << "3" << bytes({6, 3, 1, 0x0a});
    QTest::newRow("macro with two numbers: entry cleared") << "MACRO" << "宏:10|0" << "3" << bytes({0, 0, 0, 0});
    QTest::newRow("macro without numbers: entry cleared") << "MACRO" << "宏" << "3" << bytes({0, 0, 0, 0});
    QTest::newRow("type mouse is MOUSE") << "mouse" << "单击左键()" << "" << bytes({1, 1, 1, 0});
    QTest::newRow("media row without a code: entry cleared") << "MEDIA" << "下一曲目" << "" << bytes({0, 0, 0, 0});
    QTest::newRow("unknown type: entry cleared") << "FOO" << "A" << "" << bytes({0, 0, 0, 0});
    QTest::newRow("no type: entry cleared") << "" << "A" << "" << bytes({0, 0, 0, 0});
    QTest::newRow("type in lower case") << "keyboard" << "A" << "" << bytes({2, 0, 4, 0});
    // The task's code has more than four parts, and only the first four are written after the type
    // byte.
    QTest::newRow("a combination with a code of several parts: its first four parts")
        << "HOTKEY" << "单击左键()" << "" << bytes({2, 0, 1, 1});
    QTest::newRow("rapid fire count with blanks around it") << "GKEY" << "g:mouseRight| 20 " << "" << bytes({7, 0x14, 2, 0});
    // 300 is 0x12c, so its low byte 0x2c is written.
    QTest::newRow("rapid fire count beyond a byte: its low byte") << "GKEY" << "g:mouseRight|300" << "" << bytes({7, 0x2c, 2, 0});
    QTest::newRow("rapid fire count not a number: 0") << "GKEY" << "g:mouseRight|x" << "" << bytes({7, 0, 2, 0});
    QTest::newRow("rapid fire of a task without a Driver row: entry cleared")
        << "GKEY" << "g:NoSuchKey|3" << "" << bytes({0, 0, 0, 0});
    // " 3" is read as 3, and -1 as the byte 0xff.
    QTest::newRow("macro index with a blank, negative number") << "MACRO" << "m:-1|0|2" << " 3" << bytes({6, 3, 2, 0xff});
    // "m::10||0|2" keeps 10, 0 and 2 once the empty values are dropped.
    QTest::newRow("macro: empty values dropped") << "MACRO" << "m::10||0|2" << "4" << bytes({6, 4, 2, 0x0a});
}

void TestHfdTranslator::keyRecord()
{
    QFETCH(QString, type);
    QFETCH(QString, task);
    QFETCH(QString, index);
    QFETCH(QByteArray, record);
    m_handler->writeHfdDevice(doc(key("5", "set", type, task, index)));
    // The pause comes first because no lighting is written.
    QCOMPARE(m_sim.takeJournal(), QStringList{wait(10)} + keys(keyArea({{5, record}})));

    // The record's text gives the same bytes as the I/O layer reads them.
    pugi::xml_document assignment;
    // assignment.first_child() is the key element and its first child is fun, which is what
    // encodeHfdKeyFunction is given.
    QVERIFY(assignment.load_string(key("5", "set", type, task, index).toUtf8().constData()));
    Translation translation(m_handler->driverIndex(QStringLiteral("D4.0")));
    const QStringList parts = HfdItems::encodeHfdKeyFunction(translation, assignment.first_child().first_child())
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // The bytes stay zero unless the text splits into at least four parts, which matches the rows
    // that clear their entry.
    QByteArray fromText(4, '\0');
    for (int i = 0; i < 4 && parts.size() >= 4; ++i)
        fromText[i] = char(CommandString::partByte(parts.at(i)));
    QCOMPARE(fromText, record);
}

void TestHfdTranslator::replyDropsActions_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("set, reset and delete")
        << doc(key("1", "set", "KEYBOARD", "A") + key("2", "delete", "KEYBOARD", "B"), " action=\"reset\"");
    // The escaped quotes do not match the removed text. In xaction="sets", the text after set is
    // s", not a quote, so it stays too.
    QTest::newRow("other actions and look-alikes stay")
        << doc(QStringLiteral("<key name=\"X\" action=\"get\" b=\"action=&quot;set&quot;\" c='xaction=\"sets\"'/>"));
    // Trace: removing action="set" from action="reaction="set"set"" leaves action="reset", which
    // the reset pass then removes. Likewise, removing reset turns the second value into
    // action="delete", which the delete pass removes.
    QTest::newRow("a removal that joins text into a new action is removed as well")
        << doc(QStringLiteral("<key name=\"X\" note='action=\"reaction=\"set\"set\"' n2='action=\"delaction=\"reset\"ete\"'/>"));
    QTest::newRow("no action at all") << doc(key("1", "", "KEYBOARD", "A"));
}

void TestHfdTranslator::replyDropsActions()
{
    QFETCH(QString, document);
    m_handler->writeHfdDevice(document);
    // As the text's own removals give it, one action after the other.
    QCOMPARE(takeReplies(), QStringList{QString(document)
                                            .remove(QStringLiteral("action=\"set\""))
                                            .remove(QStringLiteral("action=\"reset\""))
                                            .remove(QStringLiteral("action=\"delete\""))});
}

void TestHfdTranslator::dispatchedDocumentReachesTheDevice()
{
    // The page's key (upper-case) reaches the device listed in lower case,
    // through the dispatch on the worker pool.
    const QString document = doc(key("0", "set", "KEYBOARD", "A"));
    // The write is dispatched to the global pool. waitForDone blocks until that work ends, so the
    // journal is complete before it is read.
    m_handler->slot_writeDevice(document);
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(m_sim.takeJournal(), QStringList{wait(10)} + keys(keyArea({{0, bytes({2, 0, 4, 0})}})));
    QCOMPARE(takeReplies().size(), 1);
}

void TestHfdTranslator::deviceNotListed()
{
    // Every call fails without reaching a device; the run still answers.
    const QString document = doc(key("0", "set", "KEYBOARD", "A")).replace("0C458075", "0C458076");
    m_handler->writeHfdDevice(document);
    // Waits are filtered out because the run may still pause even though no device call succeeds.
    QCOMPARE(withoutWaits(m_sim.takeJournal()), QStringList{});
    QCOMPARE(takeReplies(), QStringList{QString(document).remove(QStringLiteral("action=\"set\""))});
}

void TestHfdTranslator::badInput_data()
{
    QTest::addColumn<QString>("document");

    // rc runs from -1850 to 14763 in steps of 37, so most keys fall outside the area. Types
    // alternate between GKEY and MACRO, and both the task and the index carry separators.
    QString manyKeys;
    for (int i = -50; i < 400; ++i)
        manyKeys += key(QString::number(i * 37), "set", i % 2 ? "GKEY" : "MACRO", "x:|,|", "2,");
    // rc cycles through -100..199, and rgb alternates between empty and comma-laden values.
    QString manyColours;
    for (int i = 0; i < 20000; ++i)
        manyColours += QStringLiteral("<k rc=\"%1\" rgb=\"%2\"/>").arg(i % 300 - 100).arg(i % 3 ? "f,f,f," : "");
    QTest::newRow("many keys, out-of-range numbers, separators in values") << doc(manyKeys);
    QTest::newRow("20,000 colours with separators in them")
        << doc(QStringLiteral("<light><mode name=\"LightUp\" action=\"set\">%1</mode></light>").arg(manyColours));
    QTest::newRow("empty and missing attributes")
        << doc(QStringLiteral("<light><mode action=\"set\"><key name=\"LightRGB\"/><key name=\"LightMode\" value=\"\"/>"
                              "</mode></light><key rc=\"\" action=\"set\"><fun/></key><key rc=\"1\"><fun/></key>"
                              "<key rc=\"2\" action=\"delete\"><fun type=\"HOTKEY\"/></key>"));
    QTest::newRow("non-numeric and huge values")
        << doc(QStringLiteral("<light>") + mode("0", "Wave", "set", "zz ,,,,,,,,,, 99999999999 -5 1e9") +
               QStringLiteral("</light>") + key("abc", "set", "GKEY", "g:mouseLeft|99999999999") +
               key("7", "set", "MACRO", "m:-1|x|2", "-300"),
               QStringLiteral(" action=\"reset\""), QStringLiteral("<key name=\"CurProfile\" value=\"1,2,3\"/>"));
    // 2000 nested key elements with a single fun at the bottom.
    QString deep;
    for (int i = 0; i < 2000; ++i)
        deep += QStringLiteral("<key rc=\"1\" action=\"set\">");
    deep += QStringLiteral("<fun type=\"KEYBOARD\" task=\"A\"/>");
    for (int i = 0; i < 2000; ++i)
        deep += QStringLiteral("</key>");
    QTest::newRow("deeply nested keys") << doc(deep);
    QTest::newRow("no configuration root")
        << QStringLiteral("<settings action=\"reset\"><key name=\"UsbId\" value=\"0c458075\" rc=\"1\" action=\"set\">"
                          "<fun type=\"KEYBOARD\" task=\"A\"/></key></settings>");
}

// Only the shape of the journal is checked, since the bytes for such input are not pinned down.
void TestHfdTranslator::badInput()
{
    QFETCH(QString, document);
    m_handler->writeHfdDevice(document);
    verifyWholeTransactions(m_sim.takeJournal());
}

void TestHfdTranslator::verifyWholeTransactions(const QStringList &journal)
{
    // The frame index each frame line must carry, and how many frames must follow. A frame count
    // of -1 means at least eight.
    struct Shape
    {
        int frameIndex;
        int frames;
    };
    // start index and count -> the frames that must follow
    const QMap<QPair<int, int>, Shape> shapes{
        {{19, 9}, {19, 9}}, {{19, 6}, {19, 6}}, {{17, 10}, {11, 10}}, {{21, 9}, {19, -1}}};
    // Fields are the call, the path, the index, the length, then data.
    const QStringList lines = withoutWaits(journal);
    int i = 0;
    while (i < lines.size()) {
        const QStringList fields = lines.at(i).split(QLatin1Char('\t'));
        QCOMPARE(fields.value(0), QStringLiteral("dcWriteStartTr"));
        const int index = fields.value(2).toInt();
        // The power request has no frames, only its start and read.
        if (index == 97) { // the power request and its read
            QVERIFY(lines.value(i + 1).startsWith(QStringLiteral("dcReadHFDData\t%1\t97\t64\t").arg(kPath)));
            i += 2;
            continue;
        }
        const auto shape = shapes.find({index, fields.value(3).toInt()});
        QVERIFY2(shape != shapes.end(), qPrintable(lines.at(i)));
        QVERIFY(lines.value(i + 1).startsWith(QStringLiteral("dcReadHFDData\t%1\t%2\t").arg(kPath).arg(index)));
        i += 2;
        int frames = 0;
        while (lines.value(i).startsWith(QLatin1String("dcWriteHFDData"))) {
            const QStringList frame = lines.at(i).split(QLatin1Char('\t'));
            QCOMPARE(frame.value(2).toInt(), shape->frameIndex);
            QCOMPARE(frame.value(3), QStringLiteral("64"));
            // 64 two-character byte texts joined by 63 separators make 191 characters.
            QCOMPARE(frame.value(4).size(), 64 * 3 - 1);
            ++frames;
            ++i;
        }
        if (shape->frames >= 0)
            QCOMPARE(frames, shape->frames);
        else
            QVERIFY(frames >= 8);
        // Every framed transaction ends with a start of index 2 and length 0 and its read.
        QVERIFY2(lines.value(i).startsWith(QStringLiteral("dcWriteStartTr\t%1\t2\t0\t").arg(kPath)), qPrintable(lines.value(i)));
        QVERIFY(lines.value(i + 1).startsWith(QStringLiteral("dcReadHFDData\t%1\t2\t").arg(kPath)));
        i += 2;
        // An optional closing line, recognised by these field values, may follow the end read.
        if (lines.value(i).contains(QStringLiteral("\t240\t0\t")) || lines.value(i).contains(QStringLiteral("\t24\t0\t")))
            ++i;
    }
}

void TestHfdTranslator::transactionsOfOneDeviceNeverInterleave()
{
    // Two large documents (lighting modes and the whole key area) and one
    // macro upload for the same device at once, with real pauses: every
    // transaction's lines must come in one run, in order.
    ShortPause pause;
    // A handler of its own, with real short pauses in place of the journal sleeper.
    auto handler = makeHandler(&pause);
    QString keysA, keysB;
    QMap<int, QByteArray> entriesA, entriesB;
    // All 160 entries are set: A (04) in the first document, B (05) in the second.
    for (int rc = 0; rc < 160; ++rc) {
        keysA += key(QString::number(rc), "set", "KEYBOARD", "A");
        keysB += key(QString::number(rc), "set", "KEYBOARD", "B");
        entriesA.insert(rc, bytes({2, 0, 4, 0}));
        entriesB.insert(rc, bytes({2, 0, 5, 0}));
    }
    const QString first = doc(QStringLiteral("<light>") + mode("0", "Wave", "set", "3 ff8000 1 4 2") +
                              QStringLiteral("</light>") + keysA);
    const QString second = doc(QStringLiteral("<light>") + mode("0", "Wave", "set", "5 00ff00 0 2 1") +
                               QStringLiteral("</light>") + keysB);
    QString macros = QStringLiteral("[");
    for (int i = 0; i < 100; ++i)
        macros += QStringLiteral("%1{\"content\":\"键盘按下(A)延迟(%2)键盘弹起(A)\"}").arg(i ? "," : "").arg(i);
    macros += QLatin1Char(']');

    // The expected transactions, each taken alone.
    QList<QStringList> expected{withoutReadAnswers(withoutWaits(lighting(modeArea(3, 0xff, 0x80, 0, 1, 4, 2)))),
                                withoutReadAnswers(withoutWaits(keys(keyArea(entriesA)))),
                                withoutReadAnswers(withoutWaits(lighting(modeArea(5, 0, 0xff, 0, 0, 2, 1)))),
                                withoutReadAnswers(withoutWaits(keys(keyArea(entriesB))))};
    // The macro upload run on its own gives its expected transaction straight from the journal,
    // with no waits to strip.
    handler->writeMacroArray(QStringLiteral("0C458075"), macros);
    expected << withoutReadAnswers(m_sim.takeJournal());

    for (int round = 0; round < 3; ++round) {
        // Two writes on pool threads and the macro upload on this thread all start at once, and
        // each round is repeated three times.
        QFuture<void> a = QtConcurrent::run([&] { handler->writeHfdDevice(first); });
        QFuture<void> b = QtConcurrent::run([&] { handler->writeHfdDevice(second); });
        handler->writeMacroArray(QStringLiteral("0C458075"), macros);
        a.waitForFinished();
        b.waitForFinished();
        const QStringList journal = withoutReadAnswers(m_sim.takeJournal());

        // Cut the journal into the expected transactions, each exactly once.
        QList<QStringList> left = expected;
        int i = 0;
        // Greedy cut: at each position, take any expected transaction not used yet that matches
        // exactly there. A line where none matches means two transactions interleaved.
        while (i < journal.size()) {
            int found = -1;
            for (int k = 0; k < left.size() && found < 0; ++k) {
                if (journal.mid(i, left.at(k).size()) == left.at(k))
                    found = k;
            }
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("round %1: no whole transaction at line %2: %3")
                                                .arg(round).arg(i).arg(journal.at(i).left(80))));
            i += left.at(found).size();
            left.removeAt(found);
        }
        // All five transactions must have appeared, each once.
        QVERIFY(left.isEmpty());
        // No lock may still be held once all three writers have finished.
        QCOMPARE(handler->hfdLocks().activeKeys(), 0);
    }
    // The writes produced replies, and they are dropped here.
    takeReplies();
}

void TestHfdTranslator::locksOfOtherDevicesDoNotWait()
{
    HfdTransactionLocks locks;
    // The guard holds the lock for this key until the end of the test.
    HfdTransactionLocks::Guard first(locks, QStringLiteral("0c458075"));
    // Another device's transaction goes ahead while the first is held.
    QFuture<bool> other = QtConcurrent::run([&] {
        HfdTransactionLocks::Guard guard(locks, QStringLiteral("other"));
        return true;
    });
    // result() would block for good if the other key's guard waited on the first one.
    QVERIFY(other.result());
    // The other guard has been released, and only the first is still held.
    QCOMPARE(locks.activeKeys(), 1);
}

QTEST_GUILESS_MAIN(TestHfdTranslator)
#include "tst_hfd_translator.moc"

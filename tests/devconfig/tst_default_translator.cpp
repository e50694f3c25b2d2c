/*
 * Drives device_data_handler from end to end: each test builds a Fixture, hands an XML
 * configuration document to slot_writeDevice, waits for the global thread pool, then compares the
 * RecordingDevice journal and the captured page replies with expected lines. The helpers doc(),
 * write() and read() build the document wrapper and the tab-separated journal lines. In an
 * expected reply, kUnchanged stands for the sent document itself. Some slots preload device
 * properties or queue input reports to check what is read back into the reply. Others write files
 * under a temporary application folder for screen uploads, check size and nesting limits, or call
 * the ValueEncoders helpers directly.
 */
#include "tests/support/JournalLines.h"
#include "tests/support/RecordingDevice.h"

#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ValueEncoders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <mutex>

// Golden tests of the default translator: a settings document goes in
// through slot_writeDevice, the device journal and the page replies come out.
namespace {

// Every model the fixture registers resolves to this one path, so each journal line names it
// whatever model the document carries.
const QString kPath = QStringLiteral("/dev/sim/kb0");
// Placeholder in an expected reply list; translate() swaps it for the sent document, meaning the
// handler echoed the document unchanged.
const QString kUnchanged = QStringLiteral("<unchanged>");

// The root always carries the PXW-XKB-V1.2.0 UsbId key, which selects the device. rootExtra goes
// inside the opening tag, e.g. " action=\"reset\"", and body follows the UsbId key.
QString doc(const QString &body, const QString &rootExtra = QString())
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\"%1>"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"PXW-XKB-V1.2.0\"/>%2"
                          "</configuration>")
        .arg(rootExtra, body);
}

// Expected journal line for a property write at index with length bytes, given as space-separated
// hex pairs.
QString write(int index, int length, const QString &bytes)
{
    return JournalLines::write(kPath, index, length, bytes);
}

QString read(int index, int length)
{
    // Tab-separated like the write lines, e.g. "dcReadProperty\t/dev/sim/kb0\t10\t11" for read(10,
    // 11).
    return QStringLiteral("dcReadProperty\t%1\t%2\t%3").arg(kPath).arg(index).arg(length);
}

using JournalLines::zeros;

const QString kWait100 = QStringLiteral("wait 100");
const QString kReport = QStringLiteral("input report 100 ms");

// A mouse document with the parts the read-back items fill.
QString statusDoc(const QString &action)
{
    // action is appended inside the SyncDeviceInfo key, so only that key triggers the status read.
    // The other keys hold the starting values that the read-back either replaces or keeps.
    return doc(QStringLiteral("<key name=\"Electricity\" index=\"7\" length=\"2\" value=\"0,0\"/>"
                              "<key name=\"SyncDeviceInfo\" index=\"10\" length=\"11\" value=\"\"%1/>"
                              "<light value=\"0\" index=\"162\" length=\"1\"><mode index=\"0\" name=\"Default\">"
                              "<key name=\"LightMode\" index=\"162\" value=\"1\"/>"
                              "<key name=\"LightDirection\" index=\"165\" value=\"0\"/></mode></light>"
                              "<dpi index=\"4\" count=\"3\" current=\"0\"><key index=\"21\" name=\"Dpi0\" x=\"400\" y=\"400\"/>"
                              "<key index=\"22\" name=\"Dpi1\" x=\"400\" y=\"400\"/></dpi>"
                              "<parameters><key name=\"sleep\" index=\"168\" value=\"1\"/>"
                              "<key name=\"Reportrate\" index=\"178\" value=\"125\"/>"
                              "<key name=\"SensorAltitude\" index=\"179\" value=\"1\"/></parameters>")
                   .arg(action));
}

} // namespace

class TestDefaultTranslator : public QObject
{
    Q_OBJECT

    // A handler whose device map lists the two test models, whose device
    // records into `device` and whose page answers land in `replies`.
    struct Fixture
    {
        // Shared with the handler, which looks up model ids in it; the constructor fills it with
        // both test models.
        std::shared_ptr<DeviceMap> map = std::make_shared<DeviceMap>();
        // Declared before handler, so it exists by the time settings() reads it inside handler's
        // initializer.
        std::shared_ptr<RecordingDevice> device;
        // Filled by replySender; read by tests only after send() has waited for the pool.
        QStringList replies;
        // Guards replies, because send() waits on the global thread pool, so appends may come from
        // pool threads.
        std::mutex repliesMutex;
        // Declared last, so map, device, replies and repliesMutex are all built before its
        // constructor runs settings() and captures this.
        device_data_handler handler;

        // recording lets a test pass a RecordingDevice subclass with other answers, as
        // shortStatusAnswerKeepsDocument does with ShortDevice.
        explicit Fixture(const QString &applicationFolder,
                         std::shared_ptr<RecordingDevice> recording = std::make_shared<RecordingDevice>())
            : device(std::move(recording)), handler(nullptr, map, settings(applicationFolder))
        {
            // Loads the driver description from the resource path; the translate rows depend on it
            // being in place before any document is sent.
            handler.loadDriver(QStringLiteral(":/drive/D2.0"));
            // Both model ids map to kPath in the device's own table and in the handler's records,
            // so a document naming either model reaches the same journal.
            device->paths.insert(QStringLiteral("PXW-XKB-V1.2.0"), kPath);
            device->paths.insert(QStringLiteral("QOX-WUV-V1.1.0"), kPath);
            DeviceRecords records;
            records.insert(QStringLiteral("PXW-XKB-V1.2.0"), QJsonObject{{"DevicePath", kPath}});
            records.insert(QStringLiteral("QOX-WUV-V1.1.0"), QJsonObject{{"DevicePath", kPath}});
            map->replace(records);
        }

        // The sleeper is the recording device too, so the "wait N" delays turn up as journal lines
        // instead of real pauses.
        device_data_handler::Settings settings(const QString &applicationFolder)
        {
            device_data_handler::Settings s;
            s.device = device;
            s.sleeper = device.get();
            s.applicationFolder = applicationFolder;
            // Captures this: the lambda must not outlive the Fixture, which holds the handler that
            // calls it.
            s.replySender = [this](const QString &text) {
                std::lock_guard<std::mutex> lock(repliesMutex);
                replies << text;
            };
            return s;
        }

        // Blocks until every task on the global pool is done, so the journal and replies are
        // complete when the test compares them.
        void send(const QString &xml)
        {
            handler.slot_writeDevice(xml);
            QThreadPool::globalInstance()->waitForDone();
        }
    };

    // Application folder that each Fixture gets. Screen tests put files and the screen subfolder
    // inside it.
    QTemporaryDir m_appFolder;

private slots:
    void initTestCase();
    void translate_data();
    void translate();
    void statusReadBack();
    void shortStatusAnswerKeepsDocument();
    void resetFlagReadBack();
    void lightingReadBack();
    void dpiReadBack_data();
    void dpiReadBack();
    void screenUpload_data();
    void screenUpload();
    void screenUploadWithoutImage();
    void screenNameOutsideFolderReadsNothing();
    void hostileDocuments_data();
    void hostileDocuments();
    void helpers();
};

void TestDefaultTranslator::initTestCase()
{
    // Every later slot builds its fixture on this folder, so a folder that failed to create stops
    // the run here.
    QVERIFY(m_appFolder.isValid());
}

void TestDefaultTranslator::translate_data()
{
    // Raw XML sent as is.
    QTest::addColumn<QString>("document");
    // Expected journal lines, in order.
    QTest::addColumn<QStringList>("journal");
    // Expected replies; kUnchanged entries become the document before the compare.
    QTest::addColumn<QStringList>("replies");

    // Template for a Default lighting mode with one key. %1 is the key name, %2 its index, %3 its
    // value and %4 its length.
    const QString lightDefault = QStringLiteral(
        "<light value=\"0\" index=\"162\" length=\"1\"><mode index=\"0\" name=\"Default\" action=\"set\">"
        "<key name=\"%1\" index=\"%2\" value=\"%3\" length=\"%4\" action=\"set\"/></mode></light>");

    // A reset on the root produces only the Reset line; the Button1 key after it writes nothing,
    // so reset handling ends the document.
    QTest::newRow("reset ends before key changes")
        << doc(QStringLiteral("<key name=\"Button1\" index=\"11\" length=\"15\" action=\"set\"/>"),
               QStringLiteral(" action=\"reset\""))
        << QStringList{QStringLiteral("Reset\t%1\t2\t0").arg(kPath)} << QStringList{};
    // Route 10 becomes the byte 0x0a, and the lighting block after it is not written and nothing
    // is echoed.
    QTest::newRow("route ends before lighting: hex of the value")
        << doc(QStringLiteral("<key name=\"Route\" index=\"9\" length=\"1\" value=\"10\" action=\"set\"/>") +
               lightDefault.arg("LightBrightness", "163", "4", "1"))
        << QStringList{write(9, 1, "0a")} << QStringList{};
    QTest::newRow("full speed written as is")
        << doc(QStringLiteral("<key name=\"FullSpeed\" index=\"10\" length=\"1\" value=\"15\" action=\"set\"/>"))
        << QStringList{write(10, 1, "15")} << QStringList{};
    // The decimal text "15" is copied as the hex pair "15", unlike LightMode below, which converts
    // 15 to 0x0f. Each lighting row first writes the mode index to 162.
    QTest::newRow("brightness 15 is the byte 0x15, then echo")
        << doc(lightDefault.arg("LightBrightness", "163", "15", "1"))
        << QStringList{write(162, 1, "00"), write(163, 1, "15")} << QStringList{kUnchanged};
    QTest::newRow("light mode 15 is 0x0f")
        << doc(lightDefault.arg("LightMode", "162", "15", "1"))
        << QStringList{write(162, 1, "00"), write(162, 1, "0f")} << QStringList{kUnchanged};
    // Six hex digits are split into three one-byte pairs for a three-byte write.
    QTest::newRow("colour split into three pairs")
        << doc(lightDefault.arg("LightRGB", "166", "ff8000", "3"))
        << QStringList{write(162, 1, "00"), write(166, 3, "ff 80 00")} << QStringList{kUnchanged};
    // The lightLeft mode index 2 is written to 171 as 02; the LightDirection key inside adds no
    // write.
    QTest::newRow("left lighting: direction writes nothing")
        << doc(QStringLiteral("<lightLeft index=\"171\" length=\"1\"><mode index=\"2\" name=\"Default\" action=\"set\">"
                              "<key name=\"LightDirection\" index=\"175\" value=\"1\" length=\"1\" action=\"set\"/>"
                              "</mode></lightLeft>"))
        << QStringList{write(171, 1, "02")} << QStringList{kUnchanged};
    // Each lit key takes four bytes, e.g. A gives 04 ff 00 00. Two keys make 8 bytes, and 432 zero
    // bytes pad that to the 440 in the mode length, followed by a write of dc to index 6.
    QTest::newRow("per-key colours padded to 440")
        << doc(QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"1\" name=\"LightUp\" length=\"440\" action=\"set\">"
                              "<k name=\"A\" rgb=\"ff0000\"/><k name=\"B\" rgb=\"00ff00\"/></mode></light>"))
        << QStringList{write(162, 1, "01"), write(201, 440, "04 ff 00 00 05 00 ff 00 " + zeros(432)),
                       write(6, 1, "dc")}
        << QStringList{kUnchanged};

    QString manyKeys;
    for (int i = 0; i < 111; ++i)
        manyKeys += QStringLiteral("<k name=\"A\" rgb=\"010203\"/>");
    // 111 keys times four bytes is 444, over the 440-byte mode length, so the I/O layer logs a
    // refusal instead of a write. The mode and index 6 writes around it still happen.
    QTest::newRow("111 lit keys are refused by the I/O layer")
        << doc(QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"1\" name=\"LightUp\" length=\"440\" "
                              "action=\"set\">%1</mode></light>").arg(manyKeys))
        << QStringList{write(162, 1, "01"), QStringLiteral("refused 201 444 parts"), write(6, 1, "dc")}
        << QStringList{kUnchanged};
    // Each figure is written as hundredths then whole part: 1.5 gives 0x32 (50) then 01. The 2500
    // becomes 2.5, giving 32 02, and 3 gives 00 03.
    QTest::newRow("performance figures to ten bytes")
        << doc(QStringLiteral("<key name=\"GlobalPerformance\" index=\"7\" length=\"10\" "
                              "value='[\"1.5\",\"2500\",\"0\",\"3\",\"0\"]' action=\"set\"/>"))
        << QStringList{write(7, 10, "32 01 32 02 00 00 00 03 00 00")} << QStringList{};
    // 12.34 gives 22 0c (34 then 12). The 2340 becomes 2.34, giving 22 02, and 0.07 gives 07 00.
    QTest::newRow("performance figures: 2,340 MHz is 2.34 GHz")
        << doc(QStringLiteral("<key name=\"GlobalPerformance\" index=\"7\" length=\"10\" "
                              "value='[\"12.34\",\"2340\",\"0.07\",\"0\",\"0\"]' action=\"set\"/>"))
        << QStringList{write(7, 10, "22 0c 22 02 07 00 00 00 00 00")} << QStringList{};
    // The Button1 key after the knob writes nothing, so a knob item ends the document, and no
    // reply is sent.
    QTest::newRow("knob as is, ends")
        << doc(QStringLiteral("<key name=\"GlobalKnob\" index=\"8\" length=\"1\" value=\"2\" action=\"set\"/>"
                              "<key name=\"Button1\" index=\"11\" length=\"15\" action=\"set\"/>"))
        << QStringList{write(8, 1, "02")} << QStringList{};
    QTest::newRow("hibernate as is, ends")
        << doc(QStringLiteral("<key name=\"Hibernate\" index=\"8\" length=\"1\" value=\"1\" action=\"set\"/>"))
        << QStringList{write(8, 1, "01")} << QStringList{};

    // Button template with routing and play attributes; %1 is the fun type and %2 its task. Button
    // rows write 15 bytes at index 20 after a 100 ms wait.
    const QString button = QStringLiteral(
        "<key name=\"Button10\" index=\"20\" length=\"15\" playtype=\"0\" playcount=\"1\" playdelay=\"0\" "
        "burttonroute=\"0\" dynamicroutedown=\"0\" dynamicrouteup=\"0\" action=\"set\"><fun type=\"%1\" task=\"%2\"/></key>");
    QTest::newRow("hot key with routing header")
        << doc(button.arg("HOTKEY", "Ctrl+A"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 01 04 00")}
        << QStringList{kUnchanged};
    // A mouse task changes the last four bytes of the 15-byte record to 01 01 00 00.
    QTest::newRow("mouse function: short header")
        << doc(button.arg("MOUSE", "单击左键()"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 01 01 00 00")}
        << QStringList{kUnchanged};
    QTest::newRow("a default keyboard assignment sent back: the plus key")
        << doc(button.arg("KEYBOARD", "+"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 00 2e 00")}
        << QStringList{kUnchanged};
    QTest::newRow("a default keyboard assignment sent back: keypad 7")
        << doc(button.arg("KEYBOARD", "Num 7"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 00 5f 00")}
        << QStringList{kUnchanged};
    // An unrecognised fun type still writes the record, with the last four bytes left at zero.
    QTest::newRow("unknown type becomes four zeros")
        << doc(button.arg("FOO", "x"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 00 00 00 00")}
        << QStringList{kUnchanged};
    // The ":2|100|3" suffix fills the header (100 is 0x64), and the macro body makes the write 24
    // bytes long instead of 15.
    QTest::newRow("macro takes its play settings from the task")
        << doc(button.arg("Macro", "键盘按下(A)延迟(50)键盘弹起(A):2|100|3"))
        << QStringList{kWait100, write(20, 24, "01 02 03 64 00 00 00 00 00 00 00 04 b5 09 00 "
                                               "84 04 00 06 32 00 04 04 00")}
        << QStringList{kUnchanged};
    // The profile write comes before the wait, and the document is echoed.
    QTest::newRow("current profile written as is")
        << doc(QStringLiteral("<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"2\" action=\"set\"/>"))
        << QStringList{write(5, 1, "02"), kWait100} << QStringList{kUnchanged};
    // Index 151 is past the last key index this translator writes, so the journal stays empty and
    // only the echo remains.
    QTest::newRow("key above 150 writes nothing")
        << doc(QStringLiteral("<key name=\"X\" index=\"151\" length=\"15\" action=\"set\"><fun type=\"MOUSE\" "
                              "task=\"左键\"/></key>"))
        << QStringList{} << QStringList{kUnchanged};
    // A conf action writes a 15-byte record carrying the three route attributes: 1, 2 and 30,
    // which shows up as 0x1e.
    QTest::newRow("route configuration")
        << doc(QStringLiteral("<key index=\"12\" burttonroute=\"1\" dynamicroutedown=\"2\" dynamicrouteup=\"30\" "
                              "action=\"conf\"/>"))
        << QStringList{write(12, 15, "02 00 00 00 00 01 00 00 00 02 1e 00 00 00 00")} << QStringList{kUnchanged};
    QTest::newRow("override record")
        << doc(QStringLiteral("<key index=\"13\" action=\"over\"/>"))
        << QStringList{write(13, 15, "02 01 " + zeros(13))} << QStringList{kUnchanged};
    // 300 modulo 256 is 44, written as 0x2c.
    QTest::newRow("sleep modulo 256")
        << doc(QStringLiteral("<parameters><key name=\"sleep\" index=\"168\" value=\"300\" action=\"set\"/></parameters>"))
        << QStringList{write(168, 1, "2c")} << QStringList{kUnchanged};
    // The set is on sleepscreen, but all four bytes go to 169: sleep 10 (0a), sleepscreen 5 (05),
    // ratesscreen 30 (1e) and the sync flag 01.
    QTest::newRow("screen sleep group of four")
        << doc(QStringLiteral("<parameters><key name=\"sleep\" index=\"168\" value=\"10\"/>"
                              "<key name=\"sleepscreen\" index=\"169\" value=\"5\" sync=\"1\" action=\"set\"/>"
                              "<key name=\"ratesscreen\" index=\"169\" value=\"30\"/></parameters>"))
        << QStringList{write(169, 4, "0a 05 1e 01")} << QStringList{kUnchanged};
    // Compare with 8000 below, written as 06: 1200 is written as the code for 1000, 03.
    QTest::newRow("report rate 1200 written as 1000")
        << doc(QStringLiteral("<parameters><key name=\"Reportrate\" index=\"178\" value=\"1200\" action=\"set\"/></parameters>"))
        << QStringList{write(178, 1, "03")} << QStringList{kUnchanged};
    QTest::newRow("report rate 8000")
        << doc(QStringLiteral("<parameters><key name=\"Reportrate\" index=\"178\" value=\"8000\" action=\"set\"/></parameters>"))
        << QStringList{write(178, 1, "06")} << QStringList{kUnchanged};
    QTest::newRow("sensor altitude as is")
        << doc(QStringLiteral("<parameters><key name=\"SensorAltitude\" index=\"179\" value=\"2\" action=\"set\"/></parameters>"))
        << QStringList{write(179, 1, "02")} << QStringList{kUnchanged};
    // The current stage is written to index 4, then after the wait only Dpi1, the current stage's
    // key, is written as 8 bytes at its index 22.
    QTest::newRow("dpi stage")
        << doc(QStringLiteral("<dpi index=\"4\" current=\"1\" action=\"set\"><key index=\"21\" name=\"Dpi0\" sync=\"1\" "
                              "x=\"400\" y=\"400\"/><key index=\"22\" name=\"Dpi1\" sync=\"0\" x=\"800\" y=\"16000\"/></dpi>"))
        << QStringList{write(4, 1, "01"), kWait100, write(22, 8, "00 10 00 40 01 00 00 00")} << QStringList{kUnchanged};
    // The quoted text in current does not pick out Dpi0, so no stage key matches. The I/O layer is
    // handed a write with an empty index and refuses it.
    QTest::newRow("dpi stage name is not spliced into the query")
        << doc(QStringLiteral("<dpi index=\"4\" current=\"1' or @name='Dpi0\" action=\"set\"><key index=\"21\" "
                              "name=\"Dpi0\" sync=\"1\" x=\"400\" y=\"400\"/></dpi>"))
        << QStringList{write(4, 1, "01"), kWait100, QStringLiteral("refused  1 parts")}
        << QStringList{kUnchanged};
    // A key that a named item writes is no key assignment: only its own
    // item writes it.
    const QStringList switchJournal{write(9, 1, "01")};
    // Only the switch's own item writes index 9.
    QTest::newRow("move light switch as is")
        << doc(QStringLiteral("<key name=\"MoveLightSwitch\" index=\"9\" length=\"1\" value=\"1\" action=\"set\"/>"))
        << switchJournal << QStringList{kUnchanged};
    // The button record is written before the switch, although the switch comes first in the
    // document.
    QTest::newRow("move light switch, then a button assignment: both written")
        << doc(QStringLiteral("<key name=\"MoveLightSwitch\" index=\"9\" length=\"1\" value=\"1\" action=\"set\"/>") +
               button.arg("HOTKEY", "Ctrl+A"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 01 04 00"), write(9, 1, "01")}
        << QStringList{kUnchanged};
    // The fun element inside the named switch key is ignored: only the button record and the
    // switch byte are written.
    QTest::newRow("a named key is left to its item even with an element inside")
        << doc(QStringLiteral("<key name=\"MoveLightSwitch\" index=\"9\" length=\"1\" value=\"1\" action=\"set\">"
                              "<fun type=\"MOUSE\" task=\"单击左键()\"/></key>") +
               button.arg("HOTKEY", "A"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 00 04 00"), write(9, 1, "01")}
        << QStringList{kUnchanged};
    QTest::newRow("global light switch is no key assignment: nothing written")
        << doc(QStringLiteral("<key name=\"GlobalLed\" index=\"6\" length=\"1\" value=\"1\" action=\"set\"/>"))
        << QStringList{} << QStringList{kUnchanged};
    // Button1 has no fun element, so it is passed over and the Button10 assignment after it is
    // written.
    QTest::newRow("a set key without an assignment element is skipped for the next one")
        << doc(QStringLiteral("<key name=\"Button1\" index=\"11\" length=\"15\" action=\"set\"/>") +
               button.arg("MOUSE", "单击左键()"))
        << QStringList{kWait100, write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 01 01 00 00")}
        << QStringList{kUnchanged};
    // Only the profile is written; the button after it adds nothing but the wait.
    QTest::newRow("current profile before a button: the profile is the key written")
        << doc(QStringLiteral("<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"3\" action=\"set\"/>") +
               button.arg("MOUSE", "单击左键()"))
        << QStringList{write(5, 1, "03"), kWait100} << QStringList{kUnchanged};
    // A delete clears the key's 15 bytes at its own index.
    QTest::newRow("key delete")
        << doc(QStringLiteral("<key name=\"Button2\" index=\"12\" length=\"15\" action=\"delete\"/>"))
        << QStringList{write(12, 15, zeros(15))} << QStringList{kUnchanged};
    // Fixes the order across item kinds: the lighting mode and key first, then the button after
    // its wait, then the dpi stage and its key after a second wait.
    QTest::newRow("lighting, key and dpi in one document, in that order")
        << doc(lightDefault.arg("LightSpeed", "164", "3", "1") + button.arg("HOTKEY", "A") +
               QStringLiteral("<dpi index=\"4\" current=\"0\" action=\"set\"><key index=\"21\" name=\"Dpi0\" "
                              "sync=\"1\" x=\"800\" y=\"800\"/></dpi>"))
        << QStringList{write(162, 1, "00"), write(164, 1, "03"), kWait100,
                       write(20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 00 04 00"), write(4, 1, "00"), kWait100,
                       write(21, 8, "01 10 00 10 00 00 00 00")}
        << QStringList{kUnchanged};
    // The UsbId is rewritten to the second model with an extra ".6" suffix, and the same switch
    // journal is still expected.
    QTest::newRow("model rewrite reaches the same device")
        << doc(QStringLiteral("<key name=\"MoveLightSwitch\" index=\"9\" length=\"1\" value=\"1\" action=\"set\"/>"))
               .replace("PXW-XKB-V1.2.0", "QOX-WUV-V1.1.0.6")
        << switchJournal << QStringList{kUnchanged};
    // A document with only the UsbId key writes nothing but is still echoed.
    QTest::newRow("nothing to do: echo only") << doc(QString()) << QStringList{} << QStringList{kUnchanged};
}

void TestDefaultTranslator::translate()
{
    QFETCH(QString, document);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, replies);
    // A new fixture per row, so no row can see another row's journal or replies.
    Fixture f(m_appFolder.path());
    f.send(document);
    QCOMPARE(f.device->journal(), journal);
    // Editing the fetched copy is enough, since each row's data is fetched afresh.
    for (QString &reply : replies) {
        if (reply == kUnchanged)
            reply = document;
    }
    QCOMPARE(f.replies, replies);
}

// Preloads 11 status bytes at index 10. The reply is the document rewritten with the read values
// and reformatted with tabs and newlines.
void TestDefaultTranslator::statusReadBack()
{
    Fixture f(m_appFolder.path());
    // Besides the mapping in the comment below, the first two bytes 0x50 and 0x01 become the
    // Electricity value "80,1".
    f.device->properties.insert(10, QByteArray::fromHex("5001022003070a00020301"));
    f.send(statusDoc(QStringLiteral(" action=\"set\"")));
    // A status read is the only device traffic: one 11-byte read, with no writes.
    QCOMPARE(f.device->journal(), QStringList{read(10, 11)});
    // p2 = 2: stage 1; 0x20 + 256 * 3 = 800; rate code 7 reads as 1000
    const QString expected = QStringLiteral(
        "\n<configuration Ver=\"M1.0\" name=\"Tavro\">\n"
        "\t<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"PXW-XKB-V1.2.0\" />\n"
        "\t<key name=\"Electricity\" index=\"7\" length=\"2\" value=\"80,1\" />\n"
        "\t<key name=\"SyncDeviceInfo\" index=\"10\" length=\"11\" value=\"\"  />\n"
        "\t<light value=\"0\" index=\"162\" length=\"1\">\n"
        "\t\t<mode index=\"3\" name=\"Default\">\n"
        "\t\t\t<key name=\"LightMode\" index=\"162\" value=\"3\" />\n"
        "\t\t\t<key name=\"LightDirection\" index=\"165\" value=\"1\" />\n"
        "\t\t</mode>\n"
        "\t</light>\n"
        "\t<dpi index=\"4\" count=\"3\" current=\"1\">\n"
        "\t\t<key index=\"21\" name=\"Dpi0\" x=\"400\" y=\"400\" />\n"
        "\t\t<key index=\"22\" name=\"Dpi1\" x=\"800\" y=\"800\" value=\"800\" />\n"
        "\t</dpi>\n"
        "\t<parameters>\n"
        "\t\t<key name=\"sleep\" index=\"168\" value=\"10\" />\n"
        "\t\t<key name=\"Reportrate\" index=\"178\" value=\"1000\" />\n"
        "\t\t<key name=\"SensorAltitude\" index=\"179\" value=\"2\" />\n"
        "\t</parameters>\n"
        "</configuration>\n");
    QCOMPARE(f.replies, QStringList{expected});
}

// Two fixtures: one whose device has no path, and one whose device answers too few values.
void TestDefaultTranslator::shortStatusAnswerKeepsDocument()
{
    // A device that is not connected answers zeros, which still fill in;
    // this device answers with fewer values than the item needs.
    Fixture f(m_appFolder.path());
    // With no device path the read yields zeros, which still fill in. The stage byte 0 reads as
    // -1, one below the byte, matching 2 giving stage 1 above.
    f.device->paths.clear();
    f.send(statusDoc(QStringLiteral(" action=\"set\"")));
    QCOMPARE(f.replies.size(), 1);
    QVERIFY(f.replies[0].contains(QStringLiteral("current=\"-1\"")));

    class ShortDevice : public RecordingDevice
    {
    public:
        // Two values where the status item needs eleven.
        QString readProperty(const QString &, int, int) override { return QStringLiteral("0x01,0x02"); }
    };
    Fixture g(m_appFolder.path(), std::make_shared<ShortDevice>());
    g.send(statusDoc(QStringLiteral(" action=\"set\"")));
    QCOMPARE(g.replies.size(), 1);
    // The document's own current="0" and "0,0" survive, so a short answer leaves the document
    // untouched.
    QVERIFY(g.replies[0].contains(QStringLiteral("current=\"0\"")));
    QVERIFY(g.replies[0].contains(QStringLiteral("value=\"0,0\"")));
}

void TestDefaultTranslator::resetFlagReadBack()
{
    Fixture f(m_appFolder.path());
    f.device->properties.insert(8, QByteArray::fromHex("1f"));
    // A get action on a named key reads the key back instead of writing it.
    f.send(doc(QStringLiteral("<key name=\"ResetFlg\" index=\"8\" length=\"1\" value=\"0\" action=\"get\"/>")));
    QCOMPARE(f.device->journal(), QStringList{read(8, 1)});
    QCOMPARE(f.replies, QStringList{QStringLiteral(
                            "\n<configuration Ver=\"M1.0\" name=\"Tavro\">\n"
                            "\t<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"PXW-XKB-V1.2.0\" />\n"
                            "\t<key name=\"ResetFlg\" index=\"8\" length=\"1\" value=\"31\"  />\n"
                            "</configuration>\n")});
}

// Four bytes at 162 to 165 are read in key order; the mode index and each key's value take the
// byte read for them.
void TestDefaultTranslator::lightingReadBack()
{
    Fixture f(m_appFolder.path());
    f.device->properties.insert(162, QByteArray::fromHex("02"));
    f.device->properties.insert(163, QByteArray::fromHex("04"));
    f.device->properties.insert(164, QByteArray::fromHex("03"));
    f.device->properties.insert(165, QByteArray::fromHex("01"));
    f.send(doc(QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"0\" name=\"Default\" action=\"get\">"
                              "<key name=\"LightMode\" value=\"0\" action=\"set\"/><key name=\"LightBrightness\" value=\"0\"/>"
                              "<key name=\"LightSpeed\" value=\"0\"/><key name=\"LightDirection\" value=\"0\"/>"
                              "</mode></light>")));
    // Keys inside the mode carry no index, yet they are read at 162, 163, 164 and 165, following
    // the lighting block's index 162 and the key order.
    QCOMPARE(f.device->journal(), (QStringList{read(162, 1), read(163, 1), read(164, 1), read(165, 1)}));
    QCOMPARE(f.replies.size(), 1);
    const QString reply = f.replies[0];
    // The mode index comes from the byte at 162, so it follows LightMode, which is 2 here.
    QVERIFY(reply.contains(QStringLiteral("<mode index=\"2\" name=\"Default\" action=\"get\">")));
    QVERIFY(reply.contains(QStringLiteral("<key name=\"LightMode\" value=\"2\"  />")));
    QVERIFY(reply.contains(QStringLiteral("<key name=\"LightBrightness\" value=\"4\" />")));
    QVERIFY(reply.contains(QStringLiteral("<key name=\"LightSpeed\" value=\"3\" />")));
    QVERIFY(reply.contains(QStringLiteral("<key name=\"LightDirection\" value=\"1\" />")));
}

void TestDefaultTranslator::dpiReadBack_data()
{
    // Input reports given as hex and queued on the device in order: the first answers the stage
    // query, the second the rate query.
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QString>("dpiLine");
    QTest::addColumn<QString>("rateLine");
    QTest::newRow("no input reports: document keeps its values")
        << QStringList{} << "<dpi index=\"4\" current=\"2\"  />" << "value=\"125\"";
    // Report 0003 gives stage 3, and rate code 1 reads as 250.
    QTest::newRow("stage 3 and rate code 1")
        << QStringList{"0003", "0001"} << "<dpi index=\"4\" current=\"3\"  />" << "value=\"250\"";
    // Code 9 has no rate, so the code itself becomes the value.
    QTest::newRow("rate code beyond the table taken as it is")
        << QStringList{"0001", "0009"} << "<dpi index=\"4\" current=\"1\"  />" << "value=\"9\"";
}

void TestDefaultTranslator::dpiReadBack()
{
    QFETCH(QStringList, reports);
    QFETCH(QString, dpiLine);
    QFETCH(QString, rateLine);
    Fixture f(m_appFolder.path());
    for (const QString &report : reports)
        f.device->inputReports.enqueue(QByteArray::fromHex(report.toLatin1()));
    // Both a dpi get and a Reportrate set in one document; the journal shows which runs first.
    f.send(doc(QStringLiteral("<dpi index=\"4\" current=\"2\" action=\"get\" /><parameters>"
                              "<key name=\"Reportrate\" index=\"178\" value=\"125\" action=\"set\"/></parameters>")));
    // After the parameters write, the dpi get writes 05 to index 4 and waits for an input report.
    // It then writes 05 to 178 and waits for a second report, one per value it reads back.
    QCOMPARE(f.device->journal(),
             (QStringList{write(178, 1, "00"), // the parameters item runs first: 125 is code 0
                          write(4, 1, "05"), kWait100, kReport, kWait100, write(178, 1, "05"), kReport}));
    QCOMPARE(f.replies.size(), 1);
    QVERIFY2(f.replies[0].contains(dpiLine), qPrintable(f.replies[0]));
    // The Reportrate key had an action attribute, which accounts for the double space before its
    // close.
    QVERIFY2(f.replies[0].contains(QStringLiteral("<key name=\"Reportrate\" index=\"178\" ") + rateLine + "  />"),
             qPrintable(f.replies[0]));
}

void TestDefaultTranslator::screenUpload_data()
{
    // Size of the screen image file in bytes.
    QTest::addColumn<int>("imageBytes");
    // Expected length field of each chunk write; left empty for rows whose lengths the test works
    // out itself.
    QTest::addColumn<QStringList>("chunkLengths");
    // 500 / 250 + 1 is 3 chunks. Two carry a flag byte and 250 image bytes (251), and the last is
    // the flag byte alone.
    QTest::newRow("500 bytes: two full chunks and a flag alone") << 500 << QStringList{"251", "251", "1"};
    // 260 / 250 + 1 is 2 chunks: 251, then 10 image bytes plus the flag, 11.
    QTest::newRow("260 bytes") << 260 << QStringList{"251", "11"};
    // 110080 / 250 + 1 is 441 chunks: 440 of length 251 and a last of 80 + 1, 81.
    QTest::newRow("a full screen") << 110080 << QStringList{};
}

void TestDefaultTranslator::screenUpload()
{
    QFETCH(int, imageBytes);
    QFETCH(QStringList, chunkLengths);
    // The handler looks for the converted image in the screen subfolder of the application folder.
    QDir(m_appFolder.path()).mkpath(QStringLiteral("screen"));
    QFile picture(m_appFolder.filePath(QStringLiteral("pic.png")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    // The picture's bytes are hashed for the digest write; the image file below holds what is
    // uploaded.
    picture.write("abc");
    picture.close();
    QFile image(m_appFolder.filePath(QStringLiteral("screen/temp_abc.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    QByteArray bytes(imageBytes, '\0');
    // Byte i holds i modulo 256, so the first chunk's data starts 00 01 02.
    for (int i = 0; i < imageBytes; ++i)
        bytes[i] = char(i & 0xFF);
    image.write(bytes);
    image.close();

    Fixture f(m_appFolder.path());
    // The value names the picture, relative to the application folder.
    f.send(doc(QStringLiteral("<key name=\"GlobalScreen\" index=\"10\" length=\"16\" value=\"pic.png\" action=\"set\"/>")));
    const QStringList journal = f.device->journal();
    // MD5("abc") = 900150983CD24FB0D6963F7D28E17F72, sent last pair first
    QCOMPARE(journal.value(0), write(10, 16, "72 7f e1 28 7d 3f 96 d6 b0 4f d2 3c 98 50 01 90"));
    QCOMPARE(journal.value(1), read(10, 1));
    // Same rule as the rows: a chunk for each full 250 bytes, plus a last one that is never empty,
    // since it always has the flag.
    const int chunks = imageBytes / 250 + 1;
    // The digest write and the one-byte read, then a write and a "wait 300" line for each chunk.
    QCOMPARE(journal.size(), 2 + 2 * chunks);
    if (chunkLengths.isEmpty()) {
        for (int j = 0; j < chunks - 1; ++j)
            chunkLengths << QStringLiteral("251");
        chunkLengths << QString::number(imageBytes % 250 + 1);
    }
    for (int j = 0; j < chunks; ++j) {
        const QStringList fields = journal[2 + 2 * j].split(QLatin1Char('\t'));
        QCOMPARE(fields.value(3), chunkLengths[j]);
        // The first pair of each chunk is a flag: 00 while more chunks follow, 01 on the last.
        QVERIFY(fields.value(4).startsWith(j + 1 < chunks ? QStringLiteral("00") : QStringLiteral("01")));
        QCOMPARE(journal[3 + 2 * j], QStringLiteral("wait 300"));
    }
    // Flag 00, then the first image bytes 00 01 02, which confirms the chunk carries the file from
    // its start.
    QCOMPARE(journal[2].split(QLatin1Char('\t')).value(4).left(11), QStringLiteral("00 00 01 02"));
    // The converted image file is deleted after a successful upload.
    QVERIFY(!image.exists());
    // A screen upload sends no page reply, not even the echo.
    QVERIFY(f.replies.isEmpty());
}

void TestDefaultTranslator::screenUploadWithoutImage()
{
    // Ensures no converted image is left from screenUpload.
    QFile::remove(m_appFolder.filePath(QStringLiteral("screen/temp_abc.bin")));
    Fixture f(m_appFolder.path());
    f.send(doc(QStringLiteral("<key name=\"GlobalScreen\" index=\"10\" length=\"16\" value=\"none.png\" action=\"set\"/>"
                              "<key name=\"GlobalScreen\" index=\"10\" length=\"16\" value=\"x\" action=\"del\"/>")));
    // no digest: sixteen empty parts, which the I/O layer reads as zeros
    QCOMPARE(f.device->journal(), (QStringList{write(10, 16, zeros(16)), read(10, 1)}));
    // No reply here either; compare the single reply in the next test, whose only key is a del.
    QVERIFY(f.replies.isEmpty());
}

void TestDefaultTranslator::screenNameOutsideFolderReadsNothing()
{
    QTemporaryDir outside;
    QFile secret(outside.filePath(QStringLiteral("secret")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("abc");
    secret.close();
    // A relative path that climbs out of the application folder, checked below to begin with "..".
    const QString relative = QDir(m_appFolder.path()).relativeFilePath(secret.fileName());
    QVERIFY(relative.startsWith(QStringLiteral("..")));
    Fixture f(m_appFolder.path());
    // Given the application folder and a path that leaves it, the digest helper returns an empty
    // string instead of hashing the file.
    QCOMPARE(ValueEncoders::fileMd5Hex(f.handler.applicationFolder(), m_appFolder.path() + "/" + relative), QString());

    f.send(doc(QStringLiteral("<key name=\"GlobalScreen\" index=\"10\" length=\"16\" value=\"%1\" action=\"del\"/>")
                   .arg(relative)));
    // A del writes 17 zero bytes at index 10, one more than the 16 of the set key's digest write.
    QCOMPARE(f.device->journal(), QStringList{write(10, 17, zeros(17))});
    QCOMPARE(f.replies.size(), 1);
}

void TestDefaultTranslator::hostileDocuments_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("replies");
    // Documents that fail to parse, or lack a configuration root, get no reply at all.
    QTest::newRow("malformed") << QStringLiteral("<configuration><key") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("no configuration root") << QStringLiteral("<other><key name=\"UsbId\" value=\"PXW-XKB-V1.2.0\"/></other>") << 0;
    QString deep = doc(QStringLiteral("%1"));
    QString nest;
    for (int i = 0; i < 100000; ++i)
        nest += QStringLiteral("<a>");
    for (int i = 0; i < 100000; ++i)
        nest += QStringLiteral("</a>");
    // 100000 nested elements in an ordinary document are still echoed once.
    QTest::newRow("deep nesting") << deep.arg(nest) << 1;
    // saved with indentation this would be some 10 GB: not sent
    QTest::newRow("deep nesting in a saved reply")
        << doc(QStringLiteral("<key name=\"ResetFlg\" index=\"8\" length=\"1\" action=\"get\"/>") + nest)
        << 0;
    QString shallow;
    for (int i = 0; i < 200; ++i)
        shallow += QStringLiteral("<a>");
    for (int i = 0; i < 200; ++i)
        shallow += QStringLiteral("</a>");
    QTest::newRow("moderate nesting in a saved reply")
        << doc(QStringLiteral("<key name=\"ResetFlg\" index=\"8\" length=\"1\" action=\"get\"/>") + shallow)
        << 1;
    QString many;
    for (int i = 0; i < 5000; ++i)
        many += QStringLiteral("<key name=\"B%1\" index=\"%1\" action=\"set\"><fun type=\"MACRO\" task=\"延迟(1)\"/></key>").arg(200 + i);
    // 5000 macro keys at indexes 200 and up still produce exactly one reply.
    QTest::newRow("thousands of keys") << doc(many) << 1;
    QTest::newRow("huge attribute")
        << doc(QStringLiteral("<key name=\"B\" index=\"20\" action=\"set\"><fun type=\"MACRO\" task=\"%1\"/></key>")
                   .arg(QStringLiteral("延迟(1)").repeated(200000)))
        << 1;
}

void TestDefaultTranslator::hostileDocuments()
{
    QFETCH(QString, document);
    QFETCH(int, replies);
    Fixture f(m_appFolder.path());
    f.send(document);
    QCOMPARE(f.replies.size(), replies);
    // Every journal line is under 4096 characters unless it is a refusal, so no oversized write
    // reaches the device.
    for (const QString &line : f.device->journal())
        QVERIFY(line.size() < 4096 || line.startsWith(QLatin1String("refused")));
}

void TestDefaultTranslator::helpers()
{
    // An object instead of an array gives an empty string.
    QCOMPARE(ValueEncoders::parseByteLists(QStringLiteral("{\"a\":1}")), QString());
    // A short array is padded to ten entries. Mixed number and string entries both become the bare
    // "0" form, and the padding is "0x00".
    QCOMPARE(ValueEncoders::parseByteLists(QStringLiteral("[1, \"2\"]")),
             QStringLiteral("0x00,0x00,0,0,0x00,0x00,0x00,0x00,0x00,0x00"));
    // Zero gives just the two "0x00" entries, with no hundredths or whole part in front.
    QCOMPARE(ValueEncoders::floatToBytes(0), (QStringList{"0x00", "0x00"}));
    // hundredths rounded to the nearest, not truncated (12.34 * 100 is 1233.99...)
    QCOMPARE(ValueEncoders::floatToBytes(12.34), (QStringList{"22", "c", "0x00", "0x00"}));
    // The bare parts are hex without prefix: 34 is "22" and 2 is "2", followed by two "0x00"
    // entries.
    QCOMPARE(ValueEncoders::floatToBytes(2.34), (QStringList{"22", "2", "0x00", "0x00"}));
    // 1.999 rounds to 200 hundredths, so the hundredths are 0 and the whole part is 2.
    QCOMPARE(ValueEncoders::floatToBytes(1.999), (QStringList{"0", "2", "0x00", "0x00"}));
    // 0.004 rounds to zero hundredths.
    QCOMPARE(ValueEncoders::floatToBytes(0.004), (QStringList{"0", "0", "0x00", "0x00"}));
    // The whole part is not limited to two hex digits for very large inputs.
    QCOMPARE(ValueEncoders::floatToBytes(1e300), (QStringList{"0", "38d7ea4c68000", "0x00", "0x00"}));
}

QTEST_GUILESS_MAIN(TestDefaultTranslator)
#include "tst_default_translator.moc"

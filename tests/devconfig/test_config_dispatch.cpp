/*
 * Tests how device_data_handler routes page configuration documents to translators and what its
 * own device binding writes. Dispatch cases install recording translators on a local handler and
 * check which one ran. Journal cases send documents through one shared handler, whose simulator
 * files are named in environment variables and seeded with a single mouse. Each check drains the
 * global thread pool before reading the journal file (which takeJournal then deletes) and the
 * replies captured through setReplySender. init empties both so no case sees another case's
 * output.
 */
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceMap.h"
#include "platform/Sleeper.h"

#include <QFile>
#include <mutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <new>
#include <stdexcept>

// Dispatch of configuration documents, and documents in / simulator
// journal out through the handler's own Porthaven binding.
namespace {

// Records each requested pause instead of sleeping. pause and pauses take the same lock, so the
// test thread never reads the list while a translation is appending to it.
class RecordingSleeper : public Sleeper
{
public:
    void pause(int milliseconds) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pauses << milliseconds;
    }
    // Returns a copy made under the lock, so the caller never holds a list that is still growing.
    QList<int> pauses() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pauses;
    }

private:
    mutable std::mutex m_mutex;
    QList<int> m_pauses;
};

const QString kMouse = QStringLiteral("/sim/mouse0");

// Builds a minimal M1.0 document whose UsbId key carries the device key, with body inserted after
// that key inside the root. doc("") still has the UsbId element, only with an empty value.
QString doc(const QString &key, const QString &body = QString())
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"%1\"/>%2</configuration>")
        .arg(key, body);
}

// One tab-separated journal line: entry, device path, index, length and bytes. For example,
// line("dcWriteProperty", 20, 15, b) gives dcWriteProperty, /sim/mouse0, 20, 15 and b.
QString line(const QString &entry, int index, int length, const QString &bytes)
{
    return QStringLiteral("%1\t%2\t%3\t%4\t%5").arg(entry, kMouse).arg(index).arg(length).arg(bytes);
}

} // namespace

class TestConfigDispatch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    DeviceMap m_map;
    std::unique_ptr<device_data_handler> m_handler;
    RecordingSleeper m_sleeper;
    std::mutex m_repliesMutex;
    QStringList m_replies;

    QString journalPath() const { return m_dir.filePath(QStringLiteral("journal.txt")); }

    // Reads everything the simulator journalled and deletes the file, so the next read sees only
    // later writes. A missing file gives an empty list, and SkipEmptyParts drops the empty piece
    // after the last newline.
    QStringList takeJournal()
    {
        QFile file(journalPath());
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        file.close();
        file.remove();
        return lines;
    }

    // Takes and clears the replies under the same lock the reply sender holds while appending.
    QStringList takeReplies()
    {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        QStringList replies = m_replies;
        m_replies.clear();
        return replies;
    }

    // Queues the document, then waits for the whole global pool to drain, so the journal and
    // replies are complete before anyone reads them.
    void send(const QString &xml)
    {
        m_handler->slot_writeDevice(xml);
        QThreadPool::globalInstance()->waitForDone();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void constructorMovesToThread();
    void dispatch_data();
    void dispatch();
    void returnsBeforeTheTranslationRuns();
    void failingTranslationEndsQuietly_data();
    void failingTranslationEndsQuietly();
    void journal_data();
    void journal();
    void documentsInQuickSuccession();
};

// The devices file lists only the mouse, with two seeded properties, 10 and 8. The read-back rows
// in journal_data expect these bytes to come back.
void TestConfigDispatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString devices = m_dir.filePath(QStringLiteral("devices.json"));
    QFile file(devices);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"devices\":[{\"path\":\"%1\",\"model\":\"QOX-WUV-V1.1.0\","
                              "\"properties\":{\"10\":\"50 01 02 20 03 07 0a 00 02 03 01\",\"8\":\"01\"}}]}")
                   .arg(kMouse)
                   .toUtf8());
    file.close();
    // Both variables are set before the handler below is constructed and its driver loaded.
    qputenv("PORTHAVEN_SIM_DEVICES", devices.toLocal8Bit());
    qputenv("PORTHAVEN_SIM_JOURNAL", journalPath().toLocal8Bit());

    // The map decides which keys count as connected: keys absent from it are dropped. EMPTY-RECORD
    // has no members at all, and dispatch_data expects nothing to run for it.
    DeviceRecords records;
    records.insert(QStringLiteral("QOX-WUV-V1.1.0"), QJsonObject{{"DevicePath", kMouse}, {"Version", "1"}});
    records.insert(QStringLiteral("0c458075"), QJsonObject{{"DevicePath", "/sim/hfd"}, {"Version", "1"}});
    records.insert(QStringLiteral("DJF-HQP-V1.2.0"), QJsonObject{{"DevicePath", "/sim/a"}});
    records.insert(QStringLiteral("DJF-HQP-V1.1.0"), QJsonObject{{"DevicePath", "/sim/b"}});
    records.insert(QStringLiteral("DJF-HQP-V1.3.0"), QJsonObject{{"DevicePath", "/sim/c"}});
    records.insert(QStringLiteral("VYS-TQJ-V1.1.0"), QJsonObject{{"DevicePath", "/sim/d"}});
    records.insert(QStringLiteral("EMPTY-RECORD"), QJsonObject{});
    m_map.replace(records);
    DeviceMap::setMainWindowMap(&m_map);

    // The shared handler gets the recording sleeper and a reply sender that appends under
    // m_repliesMutex. Replies arrive from pool translations while the test thread takes them.
    m_handler = std::make_unique<device_data_handler>(nullptr);
    m_handler->loadDriver(QStringLiteral(":/drive/D2.0"));
    m_handler->setSleeper(&m_sleeper);
    m_handler->setReplySender([this](const QString &text) {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        m_replies << text;
    });
}

// The handler is destroyed first. The global map pointer is then cleared, so it no longer points
// at a member of this test object.
void TestConfigDispatch::cleanupTestCase()
{
    m_handler.reset();
    DeviceMap::setMainWindowMap(nullptr);
}

// Discards whatever an earlier test left in the journal file and in the replies.
void TestConfigDispatch::init()
{
    takeJournal();
    takeReplies();
}

// A handler constructed with a thread must end up with that thread's affinity and must have
// started the thread.
void TestConfigDispatch::constructorMovesToThread()
{
    QThread thread;
    auto *handler = new device_data_handler(&thread);
    QCOMPARE(handler->thread(), &thread);
    QVERIFY(thread.isRunning());
    QMetaObject::invokeMethod(handler, "deleteLater");
    thread.quit();
    QVERIFY(thread.wait());
}

void TestConfigDispatch::dispatch_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("translator"); // empty: dropped

    QTest::newRow("HFD device under its lower-case key") << doc("0c458075") << "hfd";
    QTest::newRow("HFD device written upper-case") << doc("0C458075") << "hfd";
    QTest::newRow("SYNC without a device entry") << doc("sync") << "sync";
    QTest::newRow("SYNC upper-case") << doc("SYNC") << "sync";
    QTest::newRow("DJF 1.2") << doc("DJF-HQP-V1.2.0") << "djf";
    QTest::newRow("DJF 1.1, any case") << doc("djf-hqp-v1.1.0") << "djf";
    QTest::newRow("DJF other version: default") << doc("DJF-HQP-V1.3.0") << "default";
    QTest::newRow("VYS") << doc("VYS-TQJ-V1.1.0") << "vys";
    QTest::newRow("model rewrite") << doc("QOX-WUV-V1.1.0.6") << "default";
    QTest::newRow("lower-case model is not rewritten") << doc("qox-wuv-v1.1.0.6") << "";
    QTest::newRow("receiver not connected") << doc("258A002E") << "";
    QTest::newRow("model not connected") << doc("PXW-XKB-V1.2.0") << "";
    QTest::newRow("record without members") << doc("EMPTY-RECORD") << "";
    QTest::newRow("empty key") << doc("") << "";
    QTest::newRow("no key") << "<configuration/>" << "";
    QTest::newRow("malformed") << "<configuration><key name=\"UsbId\"" << "";
    QTest::newRow("empty text") << "" << "";
    QTest::newRow("other root")
        << "<settings><key name=\"UsbId\" value=\"QOX-WUV-V1.1.0\"/></settings>" << "";
}

// Uses a local handler whose seven translators only record name:text, so the test sees which one
// ran and with what text.
void TestConfigDispatch::dispatch()
{
    QFETCH(QString, document);
    QFETCH(QString, translator);
    std::mutex mutex;
    QStringList ran;
    // The mutex guards ran because the recording translator is called on a pool thread.
    auto record = [&](const char *name) {
        return [&, name](const QString &xml) {
            std::lock_guard<std::mutex> lock(mutex);
            ran << QString::fromLatin1(name) + QLatin1Char(':') + xml;
        };
    };
    device_data_handler handler(nullptr);
    handler.setTranslator(device_data_handler::Translator::Default, record("default"));
    handler.setTranslator(device_data_handler::Translator::Hfd, record("hfd"));
    handler.setTranslator(device_data_handler::Translator::Sync, record("sync"));
    handler.setTranslator(device_data_handler::Translator::Djf, record("djf"));
    handler.setTranslator(device_data_handler::Translator::Vys, record("vys"));
    handler.setTranslator(device_data_handler::Translator::Dongle, record("dongle"));
    handler.setTranslator(device_data_handler::Translator::Keyboard, record("keyboard"));
    handler.slot_writeDevice(document);
    QThreadPool::globalInstance()->waitForDone();
    // the translator gets the text as it came, not the rewritten key
    const QStringList expected =
        translator.isEmpty() ? QStringList() : QStringList{translator + QLatin1Char(':') + document};
    QCOMPARE(ran, expected);
}

// The translator blocks until released. started can only be acquired while finished is still false
// if slot_writeDevice returned before the translation ended.
void TestConfigDispatch::returnsBeforeTheTranslationRuns()
{
    QSemaphore started;
    QSemaphore release;
    std::atomic<bool> finished{false};
    device_data_handler handler(nullptr);
    handler.setTranslator(device_data_handler::Translator::Default, [&](const QString &) {
        started.release();
        release.acquire();
        finished = true;
    });
    handler.slot_writeDevice(doc("QOX-WUV-V1.1.0"));
    started.acquire(); // the translation is running on the pool...
    QVERIFY(!finished); // ...and the slot has returned while it waits
    release.release();
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(finished);
}

void TestConfigDispatch::failingTranslationEndsQuietly_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("standard exception") << 0;
    QTest::newRow("out of memory") << 1;
    QTest::newRow("anything else thrown") << 2;
}

// maxThreadCount failing documents let every pool thread take one. If a throw ended a pool thread
// or left it stuck, the second round could not bring done to the same count.
void TestConfigDispatch::failingTranslationEndsQuietly()
{
    QFETCH(int, kind);
    // Every pool thread gets a failing translation; the next round of
    // documents must still be translated on the same pool.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    std::atomic<int> failed{0};
    std::atomic<int> done{0};
    device_data_handler handler(nullptr);
    handler.setTranslator(device_data_handler::Translator::Default, [&](const QString &xml) {
        if (xml.contains(QLatin1String("fail"))) {
            ++failed;
            if (kind == 0)
                throw std::runtime_error("broken document");
            if (kind == 1)
                throw std::bad_alloc();
            throw 42;
        }
        ++done;
    });
    for (int i = 0; i < threads; ++i)
        handler.slot_writeDevice(doc("QOX-WUV-V1.1.0", QStringLiteral("<fail/>")));
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < threads; ++i)
        handler.slot_writeDevice(doc("QOX-WUV-V1.1.0"));
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(failed.load(), threads);
    QCOMPARE(done.load(), threads);
}

// Each row gives a document, the exact journal lines it must produce, and the replies captured.
// The reset row expects no reply, and get rows expect the document rewritten with values read from
// the device.
void TestConfigDispatch::journal_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QStringList>("replies"); // "=" stands for the document itself

    const QString button = QStringLiteral(
        "<key name=\"Button10\" index=\"20\" length=\"15\" playtype=\"0\" playcount=\"1\" playdelay=\"0\" "
        "action=\"set\"><fun type=\"%1\" task=\"%2\"/></key>");
    QTest::newRow("hot key")
        << doc("QOX-WUV-V1.1.0", button.arg("HOTKEY", "Ctrl+A"))
        << QStringList{line("dcWriteProperty", 20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 01 04 00")}
        << QStringList{"="};
    QTest::newRow("rewritten model key reaches the device")
        << doc("QOX-WUV-V1.1.0.6", button.arg("MOUSE", "单击右键()"))
        << QStringList{line("dcWriteProperty", 20, 15, "01 00 01 00 00 00 00 00 00 00 00 01 02 00 00")}
        << QStringList{"="};
    QTest::newRow("lighting, key and dpi in order")
        << doc("QOX-WUV-V1.1.0",
               QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"0\" name=\"Default\" action=\"set\">"
                              "<key name=\"LightRGB\" index=\"166\" length=\"3\" value=\"12ab0f\" action=\"set\"/>"
                              "</mode></light>") +
                   button.arg("KEYBOARD", "b") +
                   QStringLiteral("<dpi index=\"4\" current=\"2\" action=\"set\"><key index=\"23\" name=\"Dpi2\" "
                                  "sync=\"0\" x=\"1600\" y=\"3200\"/></dpi>"))
        << QStringList{line("dcWriteProperty", 162, 1, "00"), line("dcWriteProperty", 166, 3, "12 ab 0f"),
                       line("dcWriteProperty", 20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 00 05 00"),
                       line("dcWriteProperty", 4, 1, "02"), line("dcWriteProperty", 23, 8, "00 20 00 40 00 00 00 00")}
        << QStringList{"="};
    QTest::newRow("command the I/O layer refuses reaches no device")
        << doc("QOX-WUV-V1.1.0", QStringLiteral("<key name=\"X\" index=\"30\" length=\"15\" action=\"set\"><fun "
                                                "type=\"END\" task=\"nothing\"/></key>"))
        << QStringList{} << QStringList{"="};
    QTest::newRow("reset")
        << doc("QOX-WUV-V1.1.0").replace("<configuration ", "<configuration action=\"reset\" ")
        << QStringList{QStringLiteral("Reset\t%1\t2\t0\t-").arg(kMouse)} << QStringList{};
    // Property 8 was seeded as 01 in devices.json, so the read journals 01 and the reply carries
    // value="1".
    QTest::newRow("reset flag read back")
        << doc("QOX-WUV-V1.1.0", QStringLiteral("<key name=\"ResetFlg\" index=\"8\" length=\"1\" action=\"get\"/>"))
        << QStringList{line("dcReadProperty", 8, 1, "01")}
        << QStringList{"\n<configuration Ver=\"M1.0\" name=\"Tavro\">\n"
                       "\t<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"QOX-WUV-V1.1.0\" />\n"
                       "\t<key name=\"ResetFlg\" index=\"8\" length=\"1\"  value=\"1\" />\n"
                       "</configuration>\n"};
    // The read of property 10 journals the 11 bytes seeded in devices.json. The reply's dpi
    // element is rewritten from them, with current 0 becoming 1 and Dpi1 getting 800 on both axes.
    QTest::newRow("status read back")
        << doc("QOX-WUV-V1.1.0",
               QStringLiteral("<key name=\"SyncDeviceInfo\" index=\"10\" length=\"11\" action=\"set\"/>"
                              "<dpi index=\"4\" current=\"0\"><key index=\"22\" name=\"Dpi1\" x=\"0\" y=\"0\"/></dpi>"))
        << QStringList{line("dcReadProperty", 10, 11, "50 01 02 20 03 07 0a 00 02 03 01")}
        << QStringList{"\n<configuration Ver=\"M1.0\" name=\"Tavro\">\n"
                       "\t<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"QOX-WUV-V1.1.0\" />\n"
                       "\t<key name=\"SyncDeviceInfo\" index=\"10\" length=\"11\"  />\n"
                       "\t<dpi index=\"4\" current=\"1\">\n"
                       "\t\t<key index=\"22\" name=\"Dpi1\" x=\"800\" y=\"800\" value=\"800\" />\n"
                       "\t</dpi>\n"
                       "</configuration>\n"};
    // Without input reports, the reply keeps current="2" from the document, while the journal
    // still shows writes to properties 4 and 178.
    QTest::newRow("dpi get without input reports keeps the document's values")
        << doc("QOX-WUV-V1.1.0", QStringLiteral("<dpi index=\"4\" current=\"2\" action=\"get\"/>"))
        << QStringList{line("dcWriteProperty", 4, 1, "05"), line("dcWriteProperty", 178, 1, "05")}
        << QStringList{"\n<configuration Ver=\"M1.0\" name=\"Tavro\">\n"
                       "\t<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"QOX-WUV-V1.1.0\" />\n"
                       "\t<dpi index=\"4\" current=\"2\"  />\n"
                       "</configuration>\n"};
    QTest::newRow("device not connected: nothing at all")
        << doc("PXW-XKB-V1.2.0", button.arg("HOTKEY", "A")) << QStringList{} << QStringList{};
}

// "=" is resolved here because each row's document text is only known once the row is fetched.
void TestConfigDispatch::journal()
{
    QFETCH(QString, document);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, replies);
    send(document);
    QCOMPARE(takeJournal(), journal);
    for (QString &reply : replies) {
        if (reply == QLatin1String("="))
            reply = document;
    }
    QCOMPARE(takeReplies(), replies);
}

void TestConfigDispatch::documentsInQuickSuccession()
{
    // Translations overlap on the pool; each keeps its own documents, so
    // every write arrives whole.
    QStringList expected;
    // Indexes 11 to 42 keep the 32 documents apart; each delete must journal 15 zero bytes at its
    // own index.
    for (int i = 0; i < 32; ++i) {
        m_handler->slot_writeDevice(doc("QOX-WUV-V1.1.0",
                                        QStringLiteral("<key name=\"B\" index=\"%1\" length=\"15\" action=\"delete\"/>")
                                            .arg(11 + i)));
        expected << QStringLiteral("dcWriteProperty\t%1\t%2\t15\t%3")
                        .arg(kMouse)
                        .arg(11 + i)
                        .arg(QStringLiteral("00 ").repeated(14) + QStringLiteral("00"));
    }
    QThreadPool::globalInstance()->waitForDone();
    // Sorted before comparing, since pool threads may finish in any order. Only the set of lines
    // is checked, plus one reply per document.
    QStringList journal = takeJournal();
    journal.sort();
    expected.sort();
    QCOMPARE(journal, expected);
    QCOMPARE(takeReplies().size(), 32);
}

QTEST_GUILESS_MAIN(TestConfigDispatch)
#include "test_config_dispatch.moc"

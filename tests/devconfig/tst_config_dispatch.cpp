/*
 * Tests how device_data_handler dispatches page configuration documents, both on the global pool
 * through slot_writeDevice and on the calling thread through writeDeviceNow, and what its built-in
 * translation writes to a simulated device. A SimPorthaven fixture is seeded with one connected
 * mouse and collects the journal of writes. A shared handler gets a no-pause sleeper and a reply
 * sender that stores replies under a mutex. Tests that need their own translators build a local
 * handler from Settings carrying only those functions. Every check that reads the journal or
 * replies first waits for the whole global pool to drain, and init empties both before each test.
 */
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceMap.h"
#include "tests/support/JournalLines.h"
#include "tests/support/SimPorthaven.h"
#include "tests/support/Sleepers.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

// Dispatch of configuration documents, and documents in / simulator
// journal out through the handler's own Porthaven binding.
namespace {

// Path of the one simulated mouse; the seeded device, the map entry for QOX-WUV-V1.1.0 and every
// expected journal line use it.
const QString kMouse = QStringLiteral("/sim/mouse0");

QString doc(const QString &key, const QString &body = QString())
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"%1\"/>%2</configuration>")
        .arg(key, body);
}

// Formats an expected journal line for the mouse through JournalLines, so it matches what the
// simulator writes.
QString line(const QString &entry, int index, int length, const QString &bytes)
{
    return JournalLines::line(entry, kMouse, index, length, bytes);
}

} // namespace

class TestConfigDispatch : public QObject
{
    Q_OBJECT

    SimPorthaven m_sim;
    // Shared by the fixture handler and by every short-lived local handler built in the tests.
    std::shared_ptr<DeviceMap> m_map = std::make_shared<DeviceMap>();
    std::unique_ptr<device_data_handler> m_handler;
    NoPause m_noPause;
    std::mutex m_repliesMutex;
    QStringList m_replies;

    QStringList takeJournal() { return m_sim.takeJournal(); }

    // Takes and clears the replies under the same lock the reply sender holds while appending.
    QStringList takeReplies()
    {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        QStringList replies = m_replies;
        m_replies.clear();
        return replies;
    }

    // Queues the document, then waits for the whole global pool, so the journal and replies are
    // complete before they are compared.
    void send(const QString &xml)
    {
        m_handler->slot_writeDevice(xml);
        QThreadPool::globalInstance()->waitForDone();
    }

    // Settings whose translators stand in for the built-in ones.
    static device_data_handler::Settings translators(
        const QMap<device_data_handler::Translator, device_data_handler::TranslatorFunction> &functions);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void constructorMovesToThread();
    void metaObjectShape();
    void dispatch_data();
    void dispatch();
    void returnsBeforeTheTranslationRuns();
    void destructionWaitsForTranslations();
    void failingTranslationEndsQuietly_data();
    void failingTranslationEndsQuietly();
    void journal_data();
    void journal();
    void examples_data();
    void examples();
    void documentsInQuickSuccession();
    void twoLargeDocumentsAtOnce();
};

void TestConfigDispatch::initTestCase()
{
    // One mouse, with properties 10 and 8 seeded. The read-back rows in journal_data expect
    // exactly these bytes to be read.
    m_sim.setDevices(QJsonArray{QJsonObject{
        {"path", kMouse},
        {"model", "QOX-WUV-V1.1.0"},
        {"properties", QJsonObject{{"10", "50 01 02 20 03 07 0a 00 02 03 01"}, {"8", "01"}}}}});

    // Keys absent from this map count as not connected. EMPTY-RECORD has no members, and
    // dispatch_data expects nothing to run for it.
    DeviceRecords records;
    records.insert(QStringLiteral("QOX-WUV-V1.1.0"), QJsonObject{{"DevicePath", kMouse}, {"Version", "1"}});
    records.insert(QStringLiteral("0c458075"), QJsonObject{{"DevicePath", "/sim/hfd"}, {"Version", "1"}});
    records.insert(QStringLiteral("DJF-HQP-V1.2.0"), QJsonObject{{"DevicePath", "/sim/a"}});
    records.insert(QStringLiteral("DJF-HQP-V1.1.0"), QJsonObject{{"DevicePath", "/sim/b"}});
    records.insert(QStringLiteral("DJF-HQP-V1.3.0"), QJsonObject{{"DevicePath", "/sim/c"}});
    records.insert(QStringLiteral("VYS-TQJ-V1.1.0"), QJsonObject{{"DevicePath", "/sim/d"}});
    records.insert(QStringLiteral("EMPTY-RECORD"), QJsonObject{});
    m_map->replace(records);

    // The settings are moved into the handler. The reply lambda captures only this, and the test
    // object outlives m_handler.
    device_data_handler::Settings settings;
    settings.sleeper = &m_noPause;
    settings.replySender = [this](const QString &text) {
        std::lock_guard<std::mutex> lock(m_repliesMutex);
        m_replies << text;
    };
    m_handler = std::make_unique<device_data_handler>(nullptr, m_map, std::move(settings));
    m_handler->loadDriver(QStringLiteral(":/drive/D2.0"));
}

void TestConfigDispatch::cleanupTestCase()
{
    m_handler.reset();
}

// Only the translators are set, so the sleeper and reply sender stay at their defaults. Dispatch
// tests see nothing beyond which function ran.
device_data_handler::Settings TestConfigDispatch::translators(
    const QMap<device_data_handler::Translator, device_data_handler::TranslatorFunction> &functions)
{
    device_data_handler::Settings settings;
    settings.translators = functions;
    return settings;
}

void TestConfigDispatch::init()
{
    takeJournal();
    takeReplies();
}

void TestConfigDispatch::constructorMovesToThread()
{
    QThread thread;
    // Built with the shared map. The comparisons check that the object's thread affinity moved to
    // thread and that the constructor started it.
    auto *handler = new device_data_handler(&thread, m_map);
    QCOMPARE(handler->thread(), &thread);
    QVERIFY(thread.isRunning());
    // Deleted as the thread finishes: a deleteLater posted just before quit()
    // may never be delivered.
    QObject::connect(&thread, &QThread::finished, handler, &QObject::deleteLater);
    thread.quit();
    QVERIFY(thread.wait());
}

void TestConfigDispatch::metaObjectShape()
{
    // The page-facing names are looked up by text: signal first, then slot.
    const QMetaObject &meta = device_data_handler::staticMetaObject;
    QCOMPARE(meta.className(), "device_data_handler");
    // Exactly two methods of its own. Adding any signal, slot or invokable shifts these indexes
    // and fails the checks below.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 2);
    const QMetaMethod signal = meta.method(meta.methodOffset());
    QCOMPARE(signal.methodType(), QMetaMethod::Signal);
    QCOMPARE(signal.methodSignature(), QByteArray("SigcallbackReasult(bool)"));
    const QMetaMethod slot = meta.method(meta.methodOffset() + 1);
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.methodSignature(), QByteArray("slot_writeDevice(QString)"));
    // No properties, class info or enumerators of its own.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.classInfoCount(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    device_data_handler handler(nullptr, m_map);
    // qt_metacast by the class's own name must return the object itself.
    QVERIFY(handler.qt_metacast("device_data_handler") == &handler);
}

// Expected translator per key. Case is ignored for the HFD, SYNC and DJF keys, and SYNC needs no
// map entry. DJF keys other than 1.1 and 1.2 go to default, and the dotted QOX key is matched only
// in upper case. Anything unconnected or unreadable is dropped.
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

// Each recording translator also notes its thread, so the pool run can be told apart from the
// writeDeviceNow run on this thread.
void TestConfigDispatch::dispatch()
{
    QFETCH(QString, document);
    QFETCH(QString, translator);
    std::mutex mutex;
    QStringList ran;
    QList<QThread *> threads;
    auto record = [&](const char *name) {
        return [&, name](const QString &xml) {
            std::lock_guard<std::mutex> lock(mutex);
            ran << QString::fromLatin1(name) + QLatin1Char(':') + xml;
            threads << QThread::currentThread();
        };
    };
    using T = device_data_handler::Translator;
    device_data_handler handler(nullptr, m_map,
                                translators({{T::Default, record("default")},
                                             {T::Hfd, record("hfd")},
                                             {T::Sync, record("sync")},
                                             {T::Djf, record("djf")},
                                             {T::Vys, record("vys")},
                                             {T::Dongle, record("dongle")},
                                             {T::Keyboard, record("keyboard")}}));
    handler.slot_writeDevice(document);
    QThreadPool::globalInstance()->waitForDone();
    // the translator gets the text as it came, not the rewritten key
    const QStringList expected =
        translator.isEmpty() ? QStringList() : QStringList{translator + QLatin1Char(':') + document};
    QCOMPARE(ran, expected);
    // The pool run must not have used the test thread.
    QVERIFY(!threads.contains(QThread::currentThread()));

    // The same dispatch on the calling thread: finished on return.
    ran.clear();
    threads.clear();
    // In every row, writeDeviceNow returns true exactly when a translator was chosen, and it has
    // already run that translator when it returns.
    QCOMPARE(handler.writeDeviceNow(document), !translator.isEmpty());
    QCOMPARE(ran, expected);
    // expected holds zero or one entry, and that many runs must have happened on this thread.
    QCOMPARE(threads.count(QThread::currentThread()), expected.size());
}

void TestConfigDispatch::returnsBeforeTheTranslationRuns()
{
    // The translator blocks until released, so acquiring started while finished is false shows
    // that the slot returned first.
    QSemaphore started;
    QSemaphore release;
    std::atomic<bool> finished{false};
    device_data_handler handler(nullptr, m_map,
                                translators({{device_data_handler::Translator::Default, [&](const QString &) {
                                                  started.release();
                                                  release.acquire();
                                                  finished = true;
                                              }}}));
    handler.slot_writeDevice(doc("QOX-WUV-V1.1.0"));
    started.acquire(); // the translation is running on the pool...
    QVERIFY(!finished); // ...and the slot has returned while it waits
    release.release();
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(finished);
}

void TestConfigDispatch::destructionWaitsForTranslations()
{
    // Translations use the handler and the bindings it was given, which go
    // right after it: the handler goes only once its translations ended.
    QSemaphore started;
    QSemaphore release;
    std::atomic<bool> handlerGone{false};
    std::atomic<bool> translationSawHandlerGone{false};
    auto *handler = new device_data_handler(
        nullptr, m_map, translators({{device_data_handler::Translator::Default, [&](const QString &) {
                                          started.release();
                                          release.acquire();
                                          translationSawHandlerGone = handlerGone.load();
                                      }}}));
    handler->slot_writeDevice(doc("QOX-WUV-V1.1.0"));
    started.acquire();
    // The translation is let go once the deletion has returned, or after a
    // while in which a deletion that does not wait would have returned.
    std::thread releaser([&] {
        // Polls up to 50 times at 10 ms, about half a second. If delete waits, handlerGone stays
        // false the whole time, so the release comes after the loop and the translation stores
        // false. A delete that returned early would set handlerGone first, and the translation
        // would store true.
        for (int i = 0; i < 50 && !handlerGone; ++i)
            QThread::msleep(10);
        release.release();
    });
    // Blocks until the translation, released by the thread above, has ended.
    delete handler;
    handlerGone = true;
    // Joined before the check so that the releaser never outlives the semaphores and flags it
    // captures by reference.
    releaser.join();
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(!translationSawHandlerGone);
}

void TestConfigDispatch::failingTranslationEndsQuietly_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("standard exception") << 0;
    QTest::newRow("out of memory") << 1;
    QTest::newRow("anything else thrown") << 2;
}

void TestConfigDispatch::failingTranslationEndsQuietly()
{
    QFETCH(int, kind);
    // Every pool thread gets a failing translation; the next round of
    // documents must still be translated on the same pool.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    std::atomic<int> failed{0};
    std::atomic<int> done{0};
    auto translate = [&](const QString &xml) {
        if (xml.contains(QLatin1String("fail"))) {
            ++failed;
            if (kind == 0)
                throw std::runtime_error("broken document");
            if (kind == 1)
                throw std::bad_alloc();
            throw 42;
        }
        ++done;
    };
    device_data_handler handler(nullptr, m_map, translators({{device_data_handler::Translator::Default, translate}}));
    for (int i = 0; i < threads; ++i)
        handler.slot_writeDevice(doc("QOX-WUV-V1.1.0", QStringLiteral("<fail/>")));
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < threads; ++i)
        handler.slot_writeDevice(doc("QOX-WUV-V1.1.0"));
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(failed.load(), threads);
    QCOMPARE(done.load(), threads);
    // On the calling thread the failure ends there too.
    QVERIFY(handler.writeDeviceNow(doc("QOX-WUV-V1.1.0", QStringLiteral("<fail/>"))));
    // writeDeviceNow still returns true for a document whose translator threw, and the throw does
    // not reach this test.
    QCOMPARE(failed.load(), threads + 1);
}

// Each row pairs a document with the exact journal lines and replies it must produce. Reset
// answers nothing, get rows answer the rewritten document, and an unconnected key produces
// neither.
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
    // Property 8 was seeded as 01, so the read journals 01 and the reply carries value="1".
    QTest::newRow("reset flag read back")
        << doc("QOX-WUV-V1.1.0", QStringLiteral("<key name=\"ResetFlg\" index=\"8\" length=\"1\" action=\"get\"/>"))
        << QStringList{line("dcReadProperty", 8, 1, "01")}
        << QStringList{"\n<configuration Ver=\"M1.0\" name=\"Tavro\">\n"
                       "\t<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"QOX-WUV-V1.1.0\" />\n"
                       "\t<key name=\"ResetFlg\" index=\"8\" length=\"1\"  value=\"1\" />\n"
                       "</configuration>\n"};
    // The read of property 10 journals the 11 seeded bytes. The reply's dpi is rewritten from
    // them, with current 0 becoming 1 and Dpi1 getting 800 on both axes.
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
    // Without input reports, the reply keeps current="2" from the document, though properties 4
    // and 178 are still written.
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

// "=" rows are resolved here because the document is only known once the row is fetched.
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

void TestConfigDispatch::examples_data()
{
    // The worked examples of the key encoders and of the default
    // translator, each as a page document for the connected mouse; the
    // journal holds what reached the simulated device. Every document here
    // runs to the end of the item list unless said otherwise, so the page
    // gets its own text back.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<bool>("echo");

    // Same button as in journal_data, with the three route attributes also set to 0.
    const QString button = QStringLiteral(
        "<key name=\"Button10\" index=\"20\" length=\"15\" playtype=\"0\" playcount=\"1\" playdelay=\"0\" "
        "burttonroute=\"0\" dynamicroutedown=\"0\" dynamicrouteup=\"0\" action=\"set\"><fun type=\"%1\" task=\"%2\"/></key>");
    // play type 0, play count 1, no delay, no routes
    const QString header = QStringLiteral("01 00 01 00 00 00 00 00 00 00 00 ");
    // Builds the one expected write at index 20: the 11 header bytes followed by the type bytes.
    // The length is counted from the space-separated bytes, so four type bytes give 15 and the
    // 13-byte macro gives 24.
    auto key = [&](const QString &bytes) {
        const QString all = header + bytes;
        return QStringList{line("dcWriteProperty", 20, all.split(QLatin1Char(' ')).size(), all)};
    };

    QTest::newRow("hot key ctrl+shift+a") << button.arg("HOTKEY", "Ctrl+Shift+A") << key("02 03 04 00") << true;
    QTest::newRow("hot key a alone") << button.arg("HOTKEY", "A") << key("02 00 04 00") << true;
    QTest::newRow("hot key ctrl alone") << button.arg("HOTKEY", "Ctrl") << key("02 00 e0 00") << true;
    QTest::newRow("hot key a+b drops the first") << button.arg("HOTKEY", "A+B") << key("02 00 05 00") << true;
    QTest::newRow("keyboard a") << button.arg("KEYBOARD", "a") << key("02 00 04 00") << true;
    QTest::newRow("mouse left click") << button.arg("MOUSE", "单击左键()") << key("01 01 00 00") << true;
    QTest::newRow("macro key, delay, key")
        << button.arg("Macro", "键盘按下(A)延迟(50)键盘弹起(A)")
        << key("04 b5 09 00 84 04 00 06 32 00 04 04 00") << true;
    QTest::newRow("macro relative 10,-5")
        << button.arg("Macro", "相对定位XY(10,-5)") << key("04 b5 06 00 85 0a 00 05 05 00") << true;
    QTest::newRow("macro relative 0,5")
        << button.arg("Macro", "相对定位XY(0,5)") << key("04 b5 03 00 05 fb ff") << true;
    QTest::newRow("macro relative 10,0")
        << button.arg("Macro", "相对定位XY(10,0)") << key("04 b5 03 00 85 0a 00") << true;
    // 100 presses of three bytes each make 300 = 0x012C bytes, so the count after the two leading
    // bytes is written low byte first, as 2c then 01.
    QTest::newRow("macro of 300 bytes counts 2c,1")
        << button.arg("Macro", QStringLiteral("键盘按下(A)").repeated(100))
        << key(QStringLiteral("04 b5 2c 01 ") + QStringLiteral("84 04 00 ").repeated(99) + QStringLiteral("84 04 00"))
        << true;
    QTest::newRow("tgl a-250") << button.arg("TGL", "A-250") << key("07 00 00 00 04 19") << true;
    QTest::newRow("tgl et-250") << button.arg("TGL", "ET-250") << key("07 00 00 00 00 00") << true;
    QTest::newRow("mt a-et-1000") << button.arg("MT", "A-ET-1000") << key("06 00 00 00 04 00 64") << true;
    QTest::newRow("mpt") << button.arg("MPT", "A-3|ET-0|B-12") << key("08 00 00 00 04 03 00 00 05 0c") << true;
    QTest::newRow("dks")
        << button.arg("DKS", "A-1,0,0,1,0,0,0|ET-0|ET-0|ET-0|20")
        << key("05 00 00 00 04 00 00 00 19 00 00 00 14") << true;
    QTest::newRow("unknown type gives four zeros") << button.arg("FOO", "A") << key("00 00 00 00") << true;
    // The row expects one value for both axes despite y=3200 because sync=1. The next row, with
    // sync=0, keeps the axes apart.
    QTest::newRow("dpi one value for both axes")
        << QStringLiteral("<dpi index=\"4\" current=\"0\" action=\"set\"><key index=\"21\" name=\"Dpi0\" sync=\"1\" "
                          "x=\"800\" y=\"3200\"/></dpi>")
        << QStringList{line("dcWriteProperty", 4, 1, "00"), line("dcWriteProperty", 21, 8, "01 10 00 10 00 00 00 00")}
        << true;
    QTest::newRow("dpi two axes")
        << QStringLiteral("<dpi index=\"4\" current=\"0\" action=\"set\"><key index=\"21\" name=\"Dpi0\" sync=\"0\" "
                          "x=\"800\" y=\"16000\"/></dpi>")
        << QStringList{line("dcWriteProperty", 4, 1, "00"), line("dcWriteProperty", 21, 8, "00 10 00 40 01 00 00 00")}
        << true;

    const QString lightDefault = QStringLiteral(
        "<light value=\"0\" index=\"162\" length=\"1\"><mode index=\"0\" name=\"Default\" action=\"set\">"
        "<key name=\"%1\" index=\"%2\" value=\"15\" length=\"1\" action=\"set\"/></mode></light>");
    // The route on index 9 is written, then the item list stops before the lighting. No reply is
    // sent, so echo is false.
    QTest::newRow("route ends before lighting")
        << QStringLiteral("<key name=\"Route\" index=\"9\" length=\"1\" value=\"10\" action=\"set\"/>") +
               lightDefault.arg("LightBrightness", "163")
        << QStringList{line("dcWriteProperty", 9, 1, "0a")} << false;
    // Brightness 15 is written as the byte 0x15, its decimal digits taken as hex, while light mode
    // 15 below becomes 0x0f.
    QTest::newRow("brightness 15 is 0x15")
        << lightDefault.arg("LightBrightness", "163")
        << QStringList{line("dcWriteProperty", 162, 1, "00"), line("dcWriteProperty", 163, 1, "15")} << true;
    QTest::newRow("light mode 15 is 0x0f")
        << lightDefault.arg("LightMode", "162")
        << QStringList{line("dcWriteProperty", 162, 1, "00"), line("dcWriteProperty", 162, 1, "0f")} << true;
    const QString lightUp = QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"1\" name=\"LightUp\" "
                                           "length=\"440\" action=\"set\">%1</mode></light>");
    const QString litKey = QStringLiteral("<k name=\"A\" rgb=\"010203\"/>");
    // 110 keys times 4 bytes fill the 440-byte property at index 201 exactly. The mode write to
    // 162 comes before it, and the write of dc to property 6 after it.
    QTest::newRow("110 lit keys fill 440 entries")
        << lightUp.arg(litKey.repeated(110))
        << QStringList{line("dcWriteProperty", 162, 1, "01"),
                       line("dcWriteProperty", 201, 440, QStringLiteral("04 01 02 03 ").repeated(109) + "04 01 02 03"),
                       line("dcWriteProperty", 6, 1, "dc")}
        << true;
    // One more key goes past 440 bytes. The per-key write is left out, but the mode and property-6
    // writes still happen and the page still gets its echo.
    QTest::newRow("111 lit keys are refused")
        << lightUp.arg(litKey.repeated(111))
        << QStringList{line("dcWriteProperty", 162, 1, "01"), line("dcWriteProperty", 6, 1, "dc")} << true;
    // Deleting the screen key writes 17 zero bytes at index 10 though its length says 16, and the
    // button delete after it still runs.
    QTest::newRow("screen removal: 17 entries, then the list goes on")
        << QStringLiteral("<key name=\"GlobalScreen\" index=\"10\" length=\"16\" value=\"no-such.png\" action=\"del\"/>"
                          "<key name=\"Button2\" index=\"12\" length=\"15\" action=\"delete\"/>")
        << QStringList{line("dcWriteProperty", 10, 17, QStringLiteral("00 ").repeated(16) + "00"),
                       line("dcWriteProperty", 12, 15, QStringLiteral("00 ").repeated(14) + "00")}
        << true;
    // Index 151 journals nothing, yet the document is still echoed.
    QTest::newRow("key on index 151 writes nothing")
        << QStringLiteral("<key name=\"X\" index=\"151\" length=\"15\" action=\"set\"><fun type=\"MOUSE\" task=\"左键\"/></key>")
        << QStringList{} << true;
    QTest::newRow("global light switch writes no key record into its property")
        << QStringLiteral("<key name=\"GlobalLed\" index=\"6\" length=\"1\" value=\"1\" action=\"set\"/>")
        << QStringList{} << true;
    // The button's write is journalled before the switch on index 9, though the switch comes first
    // in the document.
    QTest::newRow("light switch on movement, then a button: both written")
        << QStringLiteral("<key name=\"MoveLightSwitch\" index=\"9\" length=\"1\" value=\"1\" action=\"set\"/>") +
               button.arg("MOUSE", "单击右键()")
        << (key("01 02 00 00") << line("dcWriteProperty", 9, 1, "01")) << true;
    QTest::newRow("key on index 5 written as is")
        << QStringLiteral("<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"2\" action=\"set\"/>")
        << QStringList{line("dcWriteProperty", 5, 1, "02")} << true;
    // Rate 1200 is journalled as 03 on property 178.
    QTest::newRow("report rate 1200 written as code 3")
        << QStringLiteral("<parameters><key name=\"Reportrate\" index=\"178\" value=\"1200\" action=\"set\"/></parameters>")
        << QStringList{line("dcWriteProperty", 178, 1, "03")} << true;
}

// Each body is placed in a document for the connected mouse. echo says whether that exact document
// must come back as the only reply.
void TestConfigDispatch::examples()
{
    QFETCH(QString, body);
    QFETCH(QStringList, journal);
    QFETCH(bool, echo);
    const QString document = doc("QOX-WUV-V1.1.0", body);
    send(document);
    QCOMPARE(takeJournal(), journal);
    QCOMPARE(takeReplies(), echo ? QStringList{document} : QStringList{});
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
        expected << line("dcWriteProperty", 11 + i, 15, JournalLines::zeros(15));
    }
    QThreadPool::globalInstance()->waitForDone();
    QStringList journal = takeJournal();
    // Sorted before comparing, since pool threads may finish in any order.
    journal.sort();
    expected.sort();
    QCOMPARE(journal, expected);
    QCOMPARE(takeReplies().size(), 32);
}

void TestConfigDispatch::twoLargeDocumentsAtOnce()
{
    // Two per-key colour documents for the same device, sent back to back
    // several times: every 440-byte write must be one document's bytes,
    // never a mix, and each document is answered with its own text.
    auto lightUp = [](const QString &rgb) {
        // A 110-key document in one colour, the most keys that still fit 440 bytes.
        return doc("QOX-WUV-V1.1.0",
                   QStringLiteral("<light index=\"162\" length=\"1\"><mode index=\"1\" name=\"LightUp\" "
                                  "length=\"440\" action=\"set\">%1</mode></light>")
                       .arg(QStringLiteral("<k name=\"B\" rgb=\"%1\"/>").arg(rgb).repeated(110)));
    };
    const QString first = lightUp(QStringLiteral("010203"));
    const QString second = lightUp(QStringLiteral("a0b0c0"));
    constexpr int kRounds = 8;
    // Sixteen documents are queued without waiting, so several translations can run on the pool at
    // once.
    for (int i = 0; i < kRounds; ++i) {
        m_handler->slot_writeDevice(first);
        m_handler->slot_writeDevice(second);
    }
    QThreadPool::globalInstance()->waitForDone();
    // The two possible 440-byte writes, each made of 110 four-byte entries in its own document's
    // colour.
    const QString firstWrite = line("dcWriteProperty", 201, 440, QStringLiteral("05 01 02 03 ").repeated(109) + "05 01 02 03");
    const QString secondWrite = line("dcWriteProperty", 201, 440, QStringLiteral("05 a0 b0 c0 ").repeated(109) + "05 a0 b0 c0");
    const QStringList journal = takeJournal();
    // Each document journals three writes (mode, colours and property 6), so 8 rounds of 2 give 48
    // lines. With the counts that follow, no line is left over to be a mixed write.
    QCOMPARE(journal.size(), kRounds * 2 * 3);
    QCOMPARE(journal.count(firstWrite), kRounds);
    QCOMPARE(journal.count(secondWrite), kRounds);
    QCOMPARE(journal.count(line("dcWriteProperty", 162, 1, "01")), 2 * kRounds);
    QCOMPARE(journal.count(line("dcWriteProperty", 6, 1, "dc")), 2 * kRounds);
    const QStringList replies = takeReplies();
    // Each document's own text must come back once per round.
    QCOMPARE(replies.count(first), kRounds);
    QCOMPARE(replies.count(second), kRounds);
}

QTEST_GUILESS_MAIN(TestConfigDispatch)
#include "tst_config_dispatch.moc"

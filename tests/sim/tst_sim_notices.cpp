// The simulated Porthaven's device notices (dcRegisterDeviceNotice): while
// a callback is registered, a change of the description file raises one
// removal per device path gone and one arrival per path new, on the
// library's own thread; unregistering stops them.
//
// Notices of one watcher come in the order of the changes, so a change
// that must raise nothing is followed by one that raises a notice: had the
// first raised anything, it would show before the second's notice.
#include "client/devices/PorthavenApi.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <thread>
#include <vector>

using namespace porthaven;

namespace {

constexpr int kWaitMs = 20000;

// What one registered callback heard.
struct Recorder
{
    std::mutex lock;
    std::vector<int> notices;
    std::vector<std::thread::id> threads;

    static void callback(void *context, std::int32_t notice)
    {
        auto *self = static_cast<Recorder *>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->notices.push_back(notice);
        self->threads.push_back(std::this_thread::get_id());
    }
    std::vector<int> heard()
    {
        std::lock_guard<std::mutex> guard(lock);
        return notices;
    }
    bool waitFor(size_t count)
    {
        if (QTest::qWaitFor([&] { return heard().size() >= count; }, kWaitMs))
            return true;
        qWarning("%zu notices heard, %zu awaited", heard().size(), count);
        return false;
    }
};

constexpr int A = kNoticeArrival;
constexpr int R = kNoticeRemoval;

QJsonObject device(const char *path, int battery = 0)
{
    return {{"path", QString::fromLatin1(path)}, {"battery", battery}};
}

QByteArray description(const QJsonArray &devices)
{
    return QJsonDocument(QJsonObject{{"devices", devices}}).toJson();
}

} // namespace

class SimNoticesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replacedFileRaisesArrivals();
    void rewrittenFileRaisesRemovals();
    void unchangedPathsRaiseNothing();
    void refusedFileRemovesEveryDevice();
    void otherFilesOfTheFolderRaiseNothing();
    void unregisterStopsNotices();
    void replacingTheCallback();
    void noFileNoNotices();

private:
    void replace(const QByteArray &content); // by a rename, as an editor saves
    void rewrite(const QByteArray &content); // in place

    QTemporaryDir m_dir;
    QString m_file;
    QLibrary m_library;
    dcRegisterDeviceNotice_t m_register = nullptr;
};

void SimNoticesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("devices.json"));
    m_library.setFileName(qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/libPorthaven.so"));
    QVERIFY(m_library.load());
    m_register = reinterpret_cast<dcRegisterDeviceNotice_t>(m_library.resolve(kRegisterDeviceNoticeName));
    QVERIFY(m_register);
}

void SimNoticesTest::init()
{
    replace(description({device("a")}));
    qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(m_file));
}

void SimNoticesTest::cleanup()
{
    QCOMPARE(m_register(nullptr, nullptr), 0);
}

void SimNoticesTest::replace(const QByteArray &content)
{
    QSaveFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    QVERIFY(file.commit());
}

void SimNoticesTest::rewrite(const QByteArray &content)
{
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void SimNoticesTest::replacedFileRaisesArrivals()
{
    Recorder heard;
    QCOMPARE(m_register(&Recorder::callback, &heard), 1);
    replace(description({device("a"), device("b"), device("c")}));
    QVERIFY(heard.waitFor(2));
    replace(description({device("a"), device("b"), device("c"), device("d")}));
    QVERIFY(heard.waitFor(3));
    QCOMPARE(heard.heard(), (std::vector<int>{A, A, A}));
    // Raised on the library's own thread.
    for (const std::thread::id id : heard.threads)
        QVERIFY(id != std::this_thread::get_id());
}

void SimNoticesTest::rewrittenFileRaisesRemovals()
{
    replace(description({device("a"), device("b")}));
    Recorder heard;
    QCOMPARE(m_register(&Recorder::callback, &heard), 1); // what is listed now raises nothing
    rewrite(description({device("b")}));
    QVERIFY(heard.waitFor(1));
    rewrite(description({device("c")})); // one gone, one new: the removal first
    QVERIFY(heard.waitFor(3));
    QCOMPARE(heard.heard(), (std::vector<int>{R, R, A}));
}

void SimNoticesTest::unchangedPathsRaiseNothing()
{
    Recorder heard;
    QCOMPARE(m_register(&Recorder::callback, &heard), 1);
    replace(description({device("a", 50)}));          // same path, other battery
    replace(description({device("a", 50)}));          // the same again
    replace(description({device("a", 50), device("b")}));
    QVERIFY(heard.waitFor(1));
    replace(description({device("b"), device("a")})); // another order
    replace(description({device("b")}));
    QVERIFY(heard.waitFor(2));
    QCOMPARE(heard.heard(), (std::vector<int>{A, R}));
}

void SimNoticesTest::refusedFileRemovesEveryDevice()
{
    replace(description({device("a"), device("b")}));
    Recorder heard;
    QCOMPARE(m_register(&Recorder::callback, &heard), 1);
    replace("{\"devices\": [");
    QVERIFY(heard.waitFor(2));
    QVERIFY(QFile::remove(m_file));
    replace(description({device("a")}));
    QVERIFY(heard.waitFor(3));
    QCOMPARE(heard.heard(), (std::vector<int>{R, R, A}));
}

void SimNoticesTest::otherFilesOfTheFolderRaiseNothing()
{
    Recorder heard;
    QCOMPARE(m_register(&Recorder::callback, &heard), 1);
    // Another description in the same folder, not the one named.
    QFile other(m_dir.filePath(QStringLiteral("other.json")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(description({device("x")}));
    other.close();
    QVERIFY(QFile::remove(other.fileName()));
    replace(description({device("a"), device("b")}));
    QVERIFY(heard.waitFor(1));
    QCOMPARE(heard.heard(), std::vector<int>{A});
}

void SimNoticesTest::unregisterStopsNotices()
{
    Recorder first;
    QCOMPARE(m_register(&Recorder::callback, &first), 1);
    replace(description({device("a"), device("b")}));
    QVERIFY(first.waitFor(1));
    QCOMPARE(m_register(nullptr, nullptr), 0);
    // Changes while nobody listens are announced to nobody; a new callback
    // starts from what is listed when it registers.
    replace(description({device("c")}));
    Recorder second;
    QCOMPARE(m_register(&Recorder::callback, &second), 1);
    replace(description({device("c"), device("d")}));
    QVERIFY(second.waitFor(1));
    QCOMPARE(second.heard(), std::vector<int>{A});
    QCOMPARE(first.heard(), std::vector<int>{A});
}

void SimNoticesTest::replacingTheCallback()
{
    Recorder first, second;
    QCOMPARE(m_register(&Recorder::callback, &first), 1);
    QCOMPARE(m_register(&Recorder::callback, &second), 1);
    replace(description({}));
    QVERIFY(second.waitFor(1));
    QCOMPARE(second.heard(), std::vector<int>{R});
    QCOMPARE(first.heard(), std::vector<int>());
}

void SimNoticesTest::noFileNoNotices()
{
    // The demo set lives in no file: nothing to watch.
    qunsetenv("PORTHAVEN_SIM_DEVICES");
    Recorder heard;
    QCOMPARE(m_register(&Recorder::callback, &heard), 0);
    // A file in a folder that does not exist cannot be watched either.
    qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(m_dir.filePath(QStringLiteral("none/devices.json"))));
    QCOMPARE(m_register(&Recorder::callback, &heard), 0);
}

QTEST_GUILESS_MAIN(SimNoticesTest)
#include "tst_sim_notices.moc"

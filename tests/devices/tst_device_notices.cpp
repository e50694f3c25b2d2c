// Device notices that Porthaven raises itself: the simulated library's
// notices, raised when its device file changes, reach Tavro's notice
// source as arrival and removal signals on the source's own thread; a
// library without the entry point gives no source, and the system's and
// the library's notices are merged into the one source the window hears.
#include "client/devices/PorthavenNoticeSource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

constexpr int kWaitMs = 20000;

QByteArray description(const QStringList &paths)
{
    QJsonArray devices;
    for (const QString &path : paths)
        devices.append(QJsonObject{{"path", path}});
    return QJsonDocument(QJsonObject{{"devices", devices}}).toJson();
}

// A source whose start() fails, as the udev monitor does without udev.
class DeadSource : public DeviceNoticeSource
{
public:
    bool start() override { return false; }
};

} // namespace

class DeviceNoticesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void fileChangesBecomeSignals();
    void libraryWithoutNotices_data();
    void libraryWithoutNotices();
    void demoSetRaisesNothing();
    void mergedSources();

private:
    void writeDevices(const QStringList &paths);

    QTemporaryDir m_dir;
    QString m_file;
};

void DeviceNoticesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("devices.json"));
}

void DeviceNoticesTest::init()
{
    writeDevices({QStringLiteral("a")});
    qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(m_file));
}

void DeviceNoticesTest::cleanupTestCase()
{
    qunsetenv("PORTHAVEN_SIM_DEVICES");
}

void DeviceNoticesTest::writeDevices(const QStringList &paths)
{
    QSaveFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(description(paths));
    QVERIFY(file.commit());
}

void DeviceNoticesTest::fileChangesBecomeSignals()
{
    PorthavenNoticeSource source;
    QSignalSpy arrivals(&source, &DeviceNoticeSource::arrival);
    QSignalSpy removals(&source, &DeviceNoticeSource::removal);
    QList<QThread *> threads;
    const auto onThread = [&] { threads << QThread::currentThread(); };
    connect(&source, &DeviceNoticeSource::arrival, this, onThread, Qt::DirectConnection);
    connect(&source, &DeviceNoticeSource::removal, this, onThread, Qt::DirectConnection);
    QVERIFY(source.start());
    QVERIFY(source.start()); // once is enough; a second start changes nothing

    writeDevices({QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(arrivals.wait(kWaitMs));
    writeDevices({QStringLiteral("b")});
    QVERIFY(removals.wait(kWaitMs));
    writeDevices({QStringLiteral("c"), QStringLiteral("d")}); // one removal, two arrivals
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 3, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(removals.size(), 2, kWaitMs);
    // Emitted where the source lives, never on the library's thread.
    QCOMPARE(threads.size(), 5);
    for (QThread *thread : qAsConst(threads))
        QCOMPARE(thread, QThread::currentThread());
}

void DeviceNoticesTest::libraryWithoutNotices_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("a library without the entry point") << "KeyvarnProbe";
    QTest::newRow("no library") << "NoSuchPorthaven";
}

void DeviceNoticesTest::libraryWithoutNotices()
{
    QFETCH(QString, library);
    PorthavenNoticeSource source(library);
    QVERIFY(!source.start());
}

void DeviceNoticesTest::demoSetRaisesNothing()
{
    // The demo set is in no file: the library has nothing to watch.
    qunsetenv("PORTHAVEN_SIM_DEVICES");
    PorthavenNoticeSource source;
    QVERIFY(!source.start());
}

void DeviceNoticesTest::mergedSources()
{
    MergedDeviceNoticeSource merged;
    auto *injected = new InjectedDeviceNoticeSource;
    merged.add(new DeadSource);
    merged.add(injected);
    merged.add(new PorthavenNoticeSource);
    QCOMPARE(injected->parent(), &merged);
    QSignalSpy arrivals(&merged, &DeviceNoticeSource::arrival);
    QSignalSpy removals(&merged, &DeviceNoticeSource::removal);
    QVERIFY(merged.start()); // two of three started

    injected->inject(QStringLiteral("add"), QStringLiteral("usb_interface"));
    QCOMPARE(arrivals.size(), 1);
    injected->inject(QStringLiteral("remove"), QStringLiteral("usb"));
    QCOMPARE(removals.size(), 1);
    writeDevices({QStringLiteral("a"), QStringLiteral("e")});
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 2, kWaitMs);
    QCOMPARE(removals.size(), 1);

    MergedDeviceNoticeSource none;
    none.add(new DeadSource);
    QVERIFY(!none.start());
    QVERIFY(!MergedDeviceNoticeSource().start());
}

QTEST_GUILESS_MAIN(DeviceNoticesTest)
#include "tst_device_notices.moc"

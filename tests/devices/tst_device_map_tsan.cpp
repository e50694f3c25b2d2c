// The device map replaced by scans on one thread while worker threads read
// it, built with ThreadSanitizer: a data race fails the run. Readers also
// check that every map they see is one whole scan result, never a mix.
#include "client/devices/DeviceListing.h"
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceScanner.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

DeviceTable tableOf(const QStringList &cores)
{
    DeviceTable table;
    table.setCount(cores.size());
    for (int k = 0; k < cores.size(); ++k)
        table.setPath(k, QStringLiteral("\\\\?\\hid#%1#7&1&0&0000").arg(cores.at(k)));
    return table;
}

} // namespace

class DeviceMapRaceTest : public QObject
{
    Q_OBJECT
private slots:
    void scanWhileReading();
};

void DeviceMapRaceTest::scanWhileReading()
{
    // Two device sets the scans alternate between.
    const DeviceTable first = tableOf({"vid_1111&pid_0001&col01", "vid_1111&pid_0002&col01",
                                       "vid_0c45&pid_8075&mi_00"});
    const DeviceTable second = tableOf({"vid_2222&pid_0001&col01", "vid_0c45&pid_8075&mi_01"});
    const QStringList firstKeys{"0c458075", "11110001", "11110002"};
    const QStringList secondKeys{"22220001"};

    DeviceMap map;
    constexpr int kScans = 400;
    constexpr int kReaders = 4;
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<long> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            do {
                const DeviceMap::Snapshot snapshot = map.snapshot();
                const QStringList keys = snapshot->keys();
                if (!keys.isEmpty() && keys != firstKeys && keys != secondKeys)
                    ++mixed;
                // What the I/O layer and the page listing read.
                const QString path = map.record(QStringLiteral("0c458075"))
                                         .value(QStringLiteral("DevicePath")).toString();
                Q_UNUSED(path);
                const QString json = DeviceListing::jsonArrayText(*snapshot);
                Q_UNUSED(json);
                ++reads;
            } while (!done.load());
        });
    }

    ScanState state;
    for (int i = 0; i < kScans; ++i) {
        state.scanMap.clear();
        DeviceScanner::instance().classify(i % 2 ? second : first, state, nullptr, nullptr);
        map.replace(state.scanMap);
    }
    done = true;
    for (std::thread &reader : readers)
        reader.join();

    QCOMPARE(mixed.load(), 0);
    QVERIFY(reads.load() >= kReaders);
    QCOMPARE(map.snapshot()->keys(), secondKeys);
}

QTEST_APPLESS_MAIN(DeviceMapRaceTest)
#include "tst_device_map_tsan.moc"

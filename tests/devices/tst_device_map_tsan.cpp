// The device map replaced by scans on one thread while worker threads read
// it, built with ThreadSanitizer: a data race fails the run.
//
// Every scan result carries its generation number in its keys and paths, so
// a reader can tell which scan a map came from. The readers check that each
// map they see is one whole scan result (never a mix of two, never a map
// being filled), that the generations they see never go back, and that a
// read begun after a replacement returned never sees an older map. The
// scanning thread replaces the map only after some reader has seen the
// previous one, so reads and replacements really interleave, every
// generation is read, and the readers' checks cannot pass on reads that all
// happened before the first scan or after the last.
//
// A plain program rather than a QtTest one: QtTest's watchdog thread
// synchronises through Qt's own futex-based primitives, which an
// uninstrumented Qt hides from ThreadSanitizer, so it reports that thread's
// shutdown as a race.
#include "client/devices/DeviceListing.h"
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceScanner.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kScans = 300;
constexpr int kReaders = 4;
// Only a map that is never published can keep the scanning thread waiting
// this long; the run then fails instead of hanging.
constexpr auto kGiveUp = std::chrono::seconds(60);

const QString kHfdKey = QStringLiteral("0c458075");

// The vendor id of generation g's interfaces: four hexadecimal digits.
QString vendorOf(int generation)
{
    return QStringLiteral("%1").arg(generation + 0x1000, 4, 16, QLatin1Char('0'));
}

// Scan g lists two generic interfaces whose vendor id is g and the HFD
// interface, whose path carries g as its instance number.
DeviceTable tableOf(int generation)
{
    const QString vendor = vendorOf(generation);
    const QStringList paths{
        QStringLiteral("\\\\?\\hid#vid_%1&pid_0001&col01#7&1&0&0000").arg(vendor),
        QStringLiteral("\\\\?\\hid#vid_0c45&pid_8075&mi_00#7&1&0&%1").arg(generation),
        QStringLiteral("\\\\?\\hid#vid_%1&pid_0002&col01#7&1&0&0000").arg(vendor)};
    DeviceTable table;
    table.setCount(paths.size());
    for (int k = 0; k < paths.size(); ++k)
        table.setPath(k, paths.at(k));
    return table;
}

QStringList keysOf(int generation)
{
    const QString vendor = vendorOf(generation).toUpper();
    return {kHfdKey, vendor + QStringLiteral("0001"), vendor + QStringLiteral("0002")};
}

// The generation a map comes from, or -1 when it is not exactly one
// scan's result (keys of two scans, a missing record, a path of another
// scan). The empty map before the first scan is generation 0.
int generationOf(const DeviceRecords &map)
{
    if (map.isEmpty())
        return 0;
    const QString path = map.value(kHfdKey).value(QStringLiteral("DevicePath")).toString();
    bool ok = false;
    const int generation = path.section(QLatin1Char('&'), -1).toInt(&ok);
    if (!ok || generation < 1 || map.keys() != keysOf(generation))
        return -1;
    return generation;
}

bool check(bool condition, const char *what)
{
    std::printf("%s: %s\n", condition ? "PASS" : "FAIL", what);
    return condition;
}

struct Shared
{
    DeviceMap map;
    std::atomic<int> published{0};  // the generation whose replace() has returned
    std::atomic<int> seen{0};       // the highest generation any reader has seen
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::atomic<int> stale{0};
};

void noteSeen(std::atomic<int> &seen, int generation)
{
    int current = seen.load();
    while (generation > current && !seen.compare_exchange_weak(current, generation)) {
    }
}

void read(Shared &s)
{
    int last = 0;
    do {
        // Published before the snapshot is taken: the snapshot may be newer,
        // never older.
        const int floor = s.published.load();
        const DeviceMap::Snapshot snapshot = s.map.snapshot();
        const int generation = generationOf(*snapshot);
        if (generation < 0) {
            ++s.torn;
            continue;
        }
        if (generation < last)
            ++s.backwards;
        if (generation < floor)
            ++s.stale;
        last = generation;
        noteSeen(s.seen, generation);
        // What the I/O layer and the page listing read besides.
        const QString path = s.map.record(kHfdKey).value(QStringLiteral("DevicePath")).toString();
        const QString json = DeviceListing::jsonArrayText(*snapshot);
        if (json.isEmpty() || (generation > 0 && path.isEmpty()))
            ++s.torn;
    } while (!s.done.load());
}

} // namespace

int main()
{
    Shared s;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&s] { read(s); });

    bool everyGenerationRead = true;
    ScanState state;
    for (int generation = 1; generation <= kScans && everyGenerationRead; ++generation) {
        // Wait until a reader has seen the map now in place.
        const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
        while (s.seen.load() < generation - 1) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::printf("no reader saw generation %d\n", generation - 1);
                everyGenerationRead = false;
                break;
            }
            std::this_thread::yield();
        }
        state.scanMap.clear();
        DeviceScanner::instance().classify(tableOf(generation), state, nullptr, nullptr);
        s.map.replace(state.scanMap);
        s.published.store(generation);
    }
    s.done = true;
    for (std::thread &reader : readers)
        reader.join();

    bool ok = check(everyGenerationRead, "every scan's map was read while the scans went on");
    ok &= check(s.torn.load() == 0, "every map read is one whole scan result");
    ok &= check(s.backwards.load() == 0, "no reader sees an older map after a newer one");
    ok &= check(s.stale.load() == 0, "a read after a replacement sees that map or a newer one");
    ok &= check(generationOf(*s.map.snapshot()) == kScans, "the last scan's map stays");
    return ok ? 0 : 1;
}

// The device scan's own cost on a full device table (127 entries from the
// simulated Porthaven), beside the fixed 1,000 ms pause it takes first.
// Budget: under 1% of that pause. Prints the figures; exits 1 over budget.
//
// The pause itself is skipped here; the keyboard and receiver interfaces
// are left out because they measure library loading, not the scan.
#include "client/devices/DeviceFunctions.h"
#include "client/devices/DeviceScanner.h"
#include "tests/support/HidPaths.h"
#include "tests/support/Sleepers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// 127 entries touching every rule but the two library ones.
QJsonArray fullTable()
{
    QJsonArray devices;
    for (int k = 0; k < 127; ++k) {
        QJsonObject d;
        switch (k % 6) {
        case 0: // listed collection interface, late in the pattern list
            d = {{"path", hidPath(QStringLiteral("vid_1956&pid_%1&mi_02&col02").arg(3000 + k), k)},
                 {"model", QStringLiteral("DEV-%1-V1.0.0.01").arg(k, 3, 10, QLatin1Char('0'))},
                 {"version", "1.02"}, {"serial", "SN"}, {"battery", 80}, {"connectStatus", 1}};
            break;
        case 1: // listed collection interface, early in the list
            d = {{"path", hidPath(QStringLiteral("vid_258a&pid_0012&mi_01&col02"), k)},
                 {"model", QStringLiteral("QOX-%1-V1.1.0").arg(k, 3, 10, QLatin1Char('0'))}};
            break;
        case 2: // generic collection interface
            d = {{"path", hidPath(QStringLiteral("vid_1a2c&pid_%1&mi_01&col03").arg(k, 4, 16, QLatin1Char('0')), k)}};
            break;
        case 3: // excluded
            d = {{"path", hidPath(QStringLiteral("vid_258a&pid_0015&mi_01&col01"), k)}};
            break;
        case 4: // hidden 2001 interface
            d = {{"path", hidPath(QStringLiteral("vid_248a&pid_2001&mi_02&col03"), k)}};
            break;
        default: // no collection: passed over after every test
            d = {{"path", hidPath(QStringLiteral("vid_0bda&pid_%1&mi_00").arg(k, 4, 10, QLatin1Char('0')), k)}};
            break;
        }
        devices.append(d);
    }
    return devices;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("devices.json"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "bench_device_scan: cannot write %s\n", qPrintable(file));
        return 2;
    }
    out.write(QJsonDocument(QJsonObject{{"devices", fullTable()}}).toJson());
    out.close();
    qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(file));
    qunsetenv("PORTHAVEN_SIM_JOURNAL");

    RecordingSleeper pause;
    ScanState state;
    DeviceSettings settings;
    settings.sleeper = &pause;
    settings.scanState = &state;
    DeviceFunctions functions(nullptr, settings);
    if (!functions.isLoaded()) {
        std::fprintf(stderr, "bench_device_scan: the simulated Porthaven did not load\n");
        return 2;
    }

    const int listed = functions.scanDevices().size(); // warm-up: reads the description
    constexpr int kRuns = 50;
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        functions.scanDevices();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double worst = ms.back();
    const double ratio = median / DeviceFunctions::kScanPause;
    std::printf("device scan, 127 entries (%d listed), %d runs\n", listed, kRuns);
    std::printf("  cost beyond the pause: median %.3f ms, worst %.3f ms\n", median, worst);
    std::printf("  ratio to the %d ms pause: %.3f%% (budget 1%%)\n", DeviceFunctions::kScanPause,
                ratio * 100.0);
    return ratio < 0.01 ? 0 : 1;
}

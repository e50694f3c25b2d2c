// Runs the Tavro and the bare program several times each, alternating, and
// prints the medians and ratios of the time from process start to the start
// page loaded, and the median, 90th and 99th percentile of the page query
// round trip over the round trips of all runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

struct Sample {
    double startupMs = -1;
    QVector<double> queryUs;
    int idleTimerEvents = -1; // Tavro only
};

Sample runOnce(const QString &program)
{
    Sample sample;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, QStringList());
    if (!process.waitForStarted())
        return sample;
    QByteArray pending;
    while (process.state() != QProcess::NotRunning || process.bytesAvailable()) {
        process.waitForReadyRead(100);
        pending += process.readAllStandardOutput();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "loaded") {
                sample.startupMs = clock.nsecsElapsed() / 1e6;
            } else if (line.startsWith("query_us=")) {
                for (const QByteArray &value : line.mid(9).split(','))
                    sample.queryUs << value.toDouble();
            } else if (line.startsWith("idle_timer_events=")) {
                sample.idleTimerEvents = line.mid(18).split(' ').value(0).toInt();
            }
        }
        if (clock.elapsed() > 120000) {
            process.kill();
            break;
        }
    }
    process.waitForFinished();
    return sample;
}

// The value below which `fraction` of the values lie (nearest rank).
double percentile(QVector<double> values, double fraction)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int rank = int(std::ceil(fraction * values.size()));
    return values.at(std::clamp(rank - 1, 0, int(values.size()) - 1));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    const QString dir = QCoreApplication::applicationDirPath();
    QVector<double> tavroStart, bareStart, tavroQuery, bareQuery;
    int idleMax = -1;
    QTextStream out(stdout);
    for (int i = 0; i < runs; ++i) {
        const Sample bare = runOnce(dir + "/bench_bare_page");
        const Sample tavro = runOnce(dir + "/bench_tavro_page");
        bareStart << bare.startupMs;
        bareQuery << bare.queryUs;
        tavroStart << tavro.startupMs;
        tavroQuery << tavro.queryUs;
        idleMax = std::max(idleMax, tavro.idleTimerEvents);
        out << QString("run %1: start-up %2 ms (bare %3 ms), query median %4 us (bare %5 us)\n")
                   .arg(i + 1).arg(tavro.startupMs, 0, 'f', 1).arg(bare.startupMs, 0, 'f', 1)
                   .arg(percentile(tavro.queryUs, 0.5), 0, 'f', 1).arg(percentile(bare.queryUs, 0.5), 0, 'f', 1);
        out.flush();
    }
    const double ts = percentile(tavroStart, 0.5), bs = percentile(bareStart, 0.5);
    out << QString("start-up to start page loaded: tavro %1 ms, bare %2 ms, ratio %3 (target <= 1.15)\n")
               .arg(ts, 0, 'f', 1).arg(bs, 0, 'f', 1).arg(ts / bs, 0, 'f', 3);
    bool measured = ts > 0 && bs > 0;
    const struct { const char *name; double fraction; double target; } rows[] = {
        {"median", 0.5, 1.2}, {"90th percentile", 0.9, 0}, {"99th percentile", 0.99, 1.5}};
    for (const auto &row : rows) {
        const double tq = percentile(tavroQuery, row.fraction), bq = percentile(bareQuery, row.fraction);
        measured = measured && tq > 0 && bq > 0;
        out << QString("page query round trip, %1 of %2 and %3: tavro %4 us, bare %5 us, ratio %6")
                   .arg(row.name).arg(tavroQuery.size()).arg(bareQuery.size())
                   .arg(tq, 0, 'f', 1).arg(bq, 0, 'f', 1).arg(tq / bq, 0, 'f', 3);
        if (row.target > 0)
            out << QString(" (target <= %1)").arg(row.target);
        out << '\n';
    }
    out << QString("timer events to Tavro's own objects in 1 s idle (most in a run): %1 (target 0)\n").arg(idleMax);
    return measured ? 0 : 1;
}

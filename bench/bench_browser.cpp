// Runs the Tavro and the bare program side by side and prints the medians
// and ratios of the time from process start to the start page loaded, and
// the median, 90th and 99th percentile of the page query round trip.
//
// Each run starts both programs, one after the other, and times their
// start-up. Then both stay up and take turns: a batch of round trips in
// one, the same batch in the other, alternating which goes first, until
// each has done kRounds. So both meet the same load of the machine. The
// percentiles are taken over the round trips of all runs; on a busy machine
// a whole run of one program can be slow (where its processes landed), so
// the median of the runs' own ratios is printed too.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kRounds = 400; // per program and run
constexpr int kBatch = 20;
constexpr int kTimeoutMs = 120000;

class Program
{
public:
    explicit Program(const QString &path) : m_path(path) {}

    // Starts the program and waits until it is ready for batches; the time
    // from the start to its page loaded, -1 when it failed.
    double start()
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        m_process.start(m_path, QStringList());
        double loadedMs = -1;
        for (QByteArray line; !(line = readLine()).isNull();) {
            if (line == "loaded")
                loadedMs = clock.nsecsElapsed() / 1e6;
            else if (line == "ready")
                return loadedMs;
        }
        return -1;
    }

    // Runs one batch; false when the program did not answer.
    bool batch(QVector<double> &times)
    {
        m_process.write("batch " + QByteArray::number(kBatch) + "\n");
        for (QByteArray line; !(line = readLine()).isNull();) {
            if (line.startsWith("query_us=")) {
                for (const QByteArray &value : line.mid(9).split(','))
                    times << value.toDouble();
                return true;
            }
        }
        return false;
    }

    // Ends the program; its last lines (the idle count of Tavro).
    QList<QByteArray> quit()
    {
        m_process.write("quit\n");
        QList<QByteArray> lines;
        for (QByteArray line; !(line = readLine()).isNull();)
            lines << line;
        m_process.waitForFinished(kTimeoutMs);
        return lines;
    }

private:
    // The next line of output; null at the end or after the time-out.
    QByteArray readLine()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || clock.elapsed() > kTimeoutMs) {
                if (m_process.bytesAvailable())
                    return m_process.readAll().trimmed();
                return QByteArray();
            }
            m_process.waitForReadyRead(100);
        }
        return m_process.readLine().trimmed();
    }

    QString m_path;
    QProcess m_process;
};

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
    QVector<double> medianRatios, p99Ratios; // per run
    int idleMax = -1;
    QTextStream out(stdout);
    for (int run = 0; run < runs; ++run) {
        Program bare(dir + "/bench_bare_page");
        Program tavro(dir + "/bench_tavro_page");
        // Start-up: one after the other, in turns.
        if (run % 2 == 0) {
            bareStart << bare.start();
            tavroStart << tavro.start();
        } else {
            tavroStart << tavro.start();
            bareStart << bare.start();
        }
        QVector<double> bareRun, tavroRun;
        bool answered = true;
        for (int b = 0; answered && b < kRounds / kBatch; ++b) {
            if (b % 2 == 0)
                answered = bare.batch(bareRun) && tavro.batch(tavroRun);
            else
                answered = tavro.batch(tavroRun) && bare.batch(bareRun);
        }
        bare.quit();
        for (const QByteArray &line : tavro.quit())
            if (line.startsWith("idle_timer_events="))
                idleMax = std::max(idleMax, line.mid(18).split(' ').value(0).toInt());
        bareQuery << bareRun;
        tavroQuery << tavroRun;
        medianRatios << percentile(tavroRun, 0.5) / percentile(bareRun, 0.5);
        p99Ratios << percentile(tavroRun, 0.99) / percentile(bareRun, 0.99);
        out << QString("run %1: start-up %2 ms (bare %3 ms), query median %4 us (bare %5 us)%6\n")
                   .arg(run + 1).arg(tavroStart.last(), 0, 'f', 1).arg(bareStart.last(), 0, 'f', 1)
                   .arg(percentile(tavroRun, 0.5), 0, 'f', 1).arg(percentile(bareRun, 0.5), 0, 'f', 1)
                   .arg(answered ? QString() : QStringLiteral(" (a program stopped answering)"));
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
    out << QString("per run (median of %1 runs): ratio of the medians %2, of the 99th percentiles %3\n")
               .arg(runs).arg(percentile(medianRatios, 0.5), 0, 'f', 3).arg(percentile(p99Ratios, 0.5), 0, 'f', 3);
    out << QString("timer events to Tavro's own objects in 1 s idle (most in a run): %1 (target 0)\n").arg(idleMax);
    return measured ? 0 : 1;
}

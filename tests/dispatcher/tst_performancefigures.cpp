/*
 * Checks how PerformanceFigures turns probe readings into a reply of five two-decimal figures and
 * into its call-rate figure. Each test hands it a FakeProbe by unique_ptr, after setting a tick
 * count, a meminfo text or a queue of microsecond times. One test keeps a raw pointer so it can
 * change the meminfo between refreshes. A last test parses the meminfo of the real system probe.
 */
#include "client/dispatcher/PerformanceFigures.h"

#include <QtTest>

// Measurements given by the test: a counter increase, a meminfo text and
// the system times of successive calls.
class FakeProbe : public PerformanceFigures::Probe
{
public:
    qint64 ticks = 0;
    QByteArray memory;
    QList<qint64> times;
    qint64 ticksOver50ms() override { return ticks; }
    QByteArray meminfo() override { return memory; }
    // Each call consumes the next queued time; once the queue is empty, every call reads 0.
    qint64 nowMicroseconds() override { return times.isEmpty() ? 0 : times.takeFirst(); }
};

static const QByteArray k16GiB8Free = "MemTotal:       16777216 kB\n"
                                      "MemFree:         1000000 kB\n"
                                      "MemAvailable:    8388608 kB\n"
                                      "Buffers:          200000 kB\n";

class TestPerformanceFigures : public QObject
{
    Q_OBJECT
private slots:
    void reply_data();
    void reply();
    void memoryKeptWhenUnreadable();
    void callRate_data();
    void callRate();
    void systemProbeAnswers();
};

void TestPerformanceFigures::reply_data()
{
    QTest::addColumn<qint64>("ticks");
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<QString>("reply");
    // 150,000,000 ticks give 2.93 and 100,000,000 give 1.95; both fit ticks / 51,200,000. Used
    // memory is MemTotal minus MemAvailable, 8,388,608 kB, shown as 8.19.
    QTest::newRow("3 GHz, 8 GiB used") << qint64(150000000) << k16GiB8Free
                                       << R"(["2.93","0.00","0.00","0.00","8.19"])";
    QTest::newRow("no memory figures") << qint64(100000000) << QByteArray("MemTotal: 1 kB\n")
                                       << R"(["1.95","0.00","0.00","0.00","0.00"])";
    QTest::newRow("all memory available") << qint64(0) << QByteArray("MemTotal: 2048 kB\nMemAvailable: 2048 kB\n")
                                          << R"(["0.00","0.00","0.00","0.00","0.00"])";
    // The counter difference is taken as a signed 32-bit number.
    QTest::newRow("counter wraps at 32 bits") << qint64(0x100000000LL + 150000000) << k16GiB8Free
                                              << R"(["2.93","0.00","0.00","0.00","8.19"])";
}

void TestPerformanceFigures::reply()
{
    QFETCH(qint64, ticks);
    QFETCH(QByteArray, meminfo);
    QFETCH(QString, reply);
    auto probe = std::make_unique<FakeProbe>();
    probe->ticks = ticks;
    probe->memory = meminfo;
    PerformanceFigures figures(std::move(probe));
    QCOMPARE(figures.refresh(), reply);
}

void TestPerformanceFigures::memoryKeptWhenUnreadable()
{
    auto probe = std::make_unique<FakeProbe>();
    // The pointer is taken before the move so the test can still change the probe once figures
    // owns it.
    FakeProbe *p = probe.get();
    p->memory = k16GiB8Free;
    PerformanceFigures figures(std::move(probe));
    figures.refresh();
    p->memory.clear();
    // With the meminfo now empty, the 8.19 from the first refresh is kept; zero ticks give 0.00.
    QCOMPARE(figures.refresh(), QStringLiteral(R"(["0.00","0.00","0.00","0.00","8.19"])"));
}

void TestPerformanceFigures::callRate_data()
{
    QTest::addColumn<QList<qint64>>("times"); // microseconds of successive calls
    QTest::addColumn<QList<float>>("figures"); // figure 4 after each call
    QTest::newRow("first call reports 0") << QList<qint64>{5000000} << QList<float>{0};
    // The call at 2.5 s closes the window opened at 0 s and counts the calls at 0 and 1 s: 2 / 2.5
    // × 500 = 400.
    QTest::newRow("once a second") << QList<qint64>{0, 1000000, 2500000}
                                   << QList<float>{0, 0, float(2 / 2.5 * 500)};
    // A window closes only when more than 2 s have passed since it opened.
    QTest::newRow("exactly 2 s closes no window") << QList<qint64>{0, 2000000}
                                                  << QList<float>{0, 0};
    // The closing call counts in the next window.
    QTest::newRow("closing call counts next") << QList<qint64>{0, 3000000, 4000000, 6000000}
                                              << QList<float>{0, float(1 / 3.0 * 500), float(1 / 3.0 * 500),
                                                              float(2 / 3.0 * 500)};
}

void TestPerformanceFigures::callRate()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<float>, figures);
    auto probe = std::make_unique<FakeProbe>();
    probe->times = times;
    PerformanceFigures perf(std::move(probe));
    // In the last row, the call at 3 s closes a window that holds only the call at 0 s. The call
    // at 6 s closes the next window, which holds the calls at 3 and 4 s, giving 2/3 × 500.
    for (const float expected : figures) {
        perf.updateCallRate();
        QCOMPARE(perf.figure(3), expected);
    }
}

void TestPerformanceFigures::systemProbeAnswers()
{
    // The real probe: a readable meminfo with both figures.
    float used = -1;
    // usedMemory reports whether parsing succeeded by its return value and writes the figure
    // through used.
    QVERIFY(PerformanceFigures::usedMemory(PerformanceFigures::Probe().meminfo(), used));
    QVERIFY(used >= 0);
}

QTEST_MAIN(TestPerformanceFigures)
#include "tst_performancefigures.moc"

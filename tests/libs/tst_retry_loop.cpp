// The device libraries' retry of a refused exchange: how many runs, which
// pauses between them, and which answer comes back.
#include "libs/devlib_common/RetryLoop.h"
#include "tests/support/Sleepers.h"

#include <QtTest>

#include <vector>

class RetryLoopTest : public QObject
{
    Q_OBJECT
private slots:
    void runsUntilDone_data();
    void runsUntilDone();
};

void RetryLoopTest::runsUntilDone_data()
{
    QTest::addColumn<QVector<int>>("answers"); // what each run answers, in order
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("pauses");
    QTest::addColumn<int>("result");
    QTest::newRow("done at once") << QVector<int>{0, 0, 0} << 1 << 0 << 0;
    QTest::newRow("done at the second") << QVector<int>{-5, 0, 0} << 2 << 1 << 0;
    QTest::newRow("done at the last") << QVector<int>{-5, -6, 0} << 3 << 2 << 0;
    QTest::newRow("never done: the last error") << QVector<int>{-5, -6, -7} << 3 << 2 << -7;
}

void RetryLoopTest::runsUntilDone()
{
    QFETCH(QVector<int>, answers);
    QFETCH(int, runs);
    QFETCH(int, pauses);
    QFETCH(int, result);
    RecordingSleeper sleeper;
    int ran = 0;
    const int answer = devlib::RetryLoop(sleeper, 3, 150).run([&] { return answers.at(ran++); });
    QCOMPARE(answer, result);
    QCOMPARE(ran, runs);
    QCOMPARE(sleeper.pauses, std::vector<int>(std::size_t(pauses), 150));
}

QTEST_APPLESS_MAIN(RetryLoopTest)
#include "tst_retry_loop.moc"

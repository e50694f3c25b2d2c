// The termination signals as quit requests: each of SIGTERM, SIGINT and
// SIGHUP is reported once, in the event loop, instead of ending the
// process; one that was ignored from the start stays ignored; afterwards
// they end it again as before. Signals that arrive together are one quit
// request.
#include "client/shell/QuitSignalGroups.h"
#include "platform/QuitSignals.h"

#include <QtTest>

#include <csignal>

using Offsets = QList<int>; // milliseconds after the first signal
using Starts = QList<bool>;

namespace {

void (*handlerOf(int signalNumber))(int)
{
    struct sigaction current = {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

} // namespace

class TestQuitSignals : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A test started in the background or under nohup inherits some of
        // them ignored, which the watcher would respect.
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            ::signal(signalNumber, SIG_DFL);
    }

    void eachSignalIsReportedOnce_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    }

    void eachSignalIsReportedOnce()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        QuitSignals watcher;
        QVERIFY(watcher.isWatching());
        QSignalSpy received(&watcher, &QuitSignals::received);
        QCOMPARE(::raise(signalNumber), 0); // without the watcher this ends the test
        QVERIFY(received.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toInt(), signalNumber);
        QCOMPARE(QuitSignals::nameOf(signalNumber), name);
    }

    // Two in a row, as a user who insists sends them: both are reported.
    void everyRequestCounts()
    {
        QuitSignals watcher;
        QSignalSpy received(&watcher, &QuitSignals::received);
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(::raise(SIGINT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 10000);
        QCOMPARE(received.at(0).at(0).toInt(), int(SIGTERM));
        QCOMPARE(received.at(1).at(0).toInt(), int(SIGINT));
    }

    // A logout's SIGTERM and SIGHUP, read back to back, are one request; a
    // signal a while later is a request of its own. The time counts from
    // the signal that started the request, so a stream of signals does
    // not stay one request for good.
    void signalsTogetherAreOneRequest_data()
    {
        QTest::addColumn<Offsets>("offsets");
        QTest::addColumn<Starts>("starts");
        QTest::newRow("one signal") << Offsets{0} << Starts{true};
        QTest::newRow("two at once (a logout)") << Offsets{0, 0} << Starts{true, false};
        QTest::newRow("three at once") << Offsets{0, 0, 0} << Starts{true, false, false};
        QTest::newRow("the second just inside the window") << Offsets{0, 1999} << Starts{true, false};
        QTest::newRow("the second at the window's end") << Offsets{0, 2000} << Starts{true, true};
        QTest::newRow("one a second: every other one a request")
            << Offsets{0, 1000, 2000, 3000, 4000} << Starts{true, false, true, false, true};
        QTest::newRow("a pair, and a pair later") << Offsets{0, 10, 60000, 60010} << Starts{true, false, true, false};
    }

    void signalsTogetherAreOneRequest()
    {
        QFETCH(Offsets, offsets);
        QFETCH(Starts, starts);
        const std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
        std::chrono::steady_clock::time_point now = start;
        QuitSignalGroups groups([&now] { return now; });
        Starts got;
        for (int offset : offsets) {
            now = start + std::chrono::milliseconds(offset);
            got << groups.startsRequest();
        }
        QCOMPARE(got, starts);
    }

    void earlierHandlingComesBack()
    {
        QVERIFY(handlerOf(SIGTERM) == SIG_DFL);
        QVERIFY(::signal(SIGHUP, SIG_IGN) == SIG_DFL);
        {
            QuitSignals watcher;
            QVERIFY(handlerOf(SIGTERM) != SIG_DFL);
            QVERIFY(handlerOf(SIGHUP) == SIG_IGN); // started under nohup: stays ignored
            // Only one watcher at a time: the handler knows one pipe.
            QTest::ignoreMessage(QtWarningMsg, "termination signals are watched already");
            QuitSignals second;
            QVERIFY(!second.isWatching());
            QVERIFY(watcher.isWatching());
        }
        QVERIFY(handlerOf(SIGTERM) == SIG_DFL);
        QVERIFY(handlerOf(SIGINT) == SIG_DFL);
        QVERIFY(handlerOf(SIGHUP) == SIG_IGN);
        ::signal(SIGHUP, SIG_DFL);
        // A new watcher after the first one went watches again.
        QuitSignals again;
        QVERIFY(again.isWatching());
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"

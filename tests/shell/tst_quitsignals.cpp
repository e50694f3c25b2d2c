// The termination signals as quit requests: each of SIGTERM, SIGINT and
// SIGHUP is reported once, in the event loop, instead of ending the
// process; one that was ignored from the start stays ignored; afterwards
// they end it again as before.
#include "platform/QuitSignals.h"

#include <QtTest>

#include <csignal>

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

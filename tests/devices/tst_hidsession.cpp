/*
 * Tests hid_session against a compiled-in hidapi version of 0.11.2 in three ways: an exact version
 * check, the two-line banner that printVersion appends to the process-wide LogRing on each call,
 * and a read on a session with no device open. The log test clears the shared ring first, so only
 * the output of its own two sessions is compared.
 */
#include "platform/LogRing.h"
#include "client/devices/hid_session.h"

#include <QtTest>

class TestHidSession : public QObject
{
    Q_OBJECT
private slots:
    void versionMatch_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        QTest::addColumn<bool>("matches");
        // Only the exact triple 0.11.2 matches; a higher patch (0.11.3) or a higher minor (0.12.0,
        // 0.13.1) does not, so the check is equality and not a minimum.
        QTest::newRow("0.11.2") << 0 << 11 << 2 << true;
        QTest::newRow("0.12.0") << 0 << 12 << 0 << false;
        QTest::newRow("0.11.3") << 0 << 11 << 3 << false;
        QTest::newRow("0.13.1") << 0 << 13 << 1 << false;
    }

    void versionMatch()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        QFETCH(bool, matches);
        QCOMPARE(hid_session::matchesCompiledVersion(major, minor, patch), matches);
    }

    void twoSessionsLogTheVersionLinesTwice()
    {
        // The ring is global, so it is emptied before the two sessions log; each printVersion call
        // appends its own banner, which gives the expected text twice in a row.
        LogRing::global().clear();
        hid_session a;
        hid_session b;
        QCOMPARE(a.printVersion(), 0);
        QCOMPARE(b.printVersion(), 0);

        // The runtime version comes from the linked library, so which second line is expected
        // depends on whether it equals 0.11.2.
        const QByteArray runtime = hid_version_str();
        const QByteArray pair =
            "hidapi test/example tool. Compiled with hidapi version 0.11.2, runtime version "
            + runtime + ".\r\n"
            + (runtime == "0.11.2" ? QByteArray("Compile-time version matches runtime version of hidapi.\n\n")
                                   : QByteArray("Compile-time version is different than runtime version of hidapi.\n]n"));
        QCOMPARE(LogRing::global().contents(), pair + pair);
    }

    void readWithoutDeviceReportsNothing()
    {
        hid_session session;
        unsigned char buffer[64];
        // Filling the buffer with 0xAB lets the later check see that a read with no device writes
        // nothing into it, not even the first byte.
        std::fill(std::begin(buffer), std::end(buffer), 0xAB);
        QCOMPARE(session.readTimeout(buffer, 64, 65636), 0);
        QCOMPARE(buffer[0], 0xAB);
    }
};

QTEST_GUILESS_MAIN(TestHidSession)
#include "tst_hidsession.moc"

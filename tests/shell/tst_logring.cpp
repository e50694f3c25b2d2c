/*
 * Checks the byte ring behind logPrint. Messages land in order, an empty one moves nothing, and an
 * over-long one is cut to kMessageSize - 1 bytes. Once more than kSize bytes have gone in, only
 * the newest kSize remain. The logPrint tests share the global ring, so init empties it first.
 */
#include "platform/LogRing.h"

#include <QtTest>

class TestLogRing : public QObject
{
    Q_OBJECT
private slots:
    void init() { LogRing::global().clear(); }

    void keepsMessagesInOrder()
    {
        logPrint("first %d\r\n", 1);
        logPrint("%s", "second");
        QCOMPARE(LogRing::global().contents(), QByteArray("first 1\r\nsecond"));
    }

    void emptyMessageChangesNothing()
    {
        logPrint("abc");
        const auto write = LogRing::global().writePosition();
        logPrint("%s", "");
        QCOMPARE(LogRing::global().writePosition(), write);
        QCOMPARE(LogRing::global().contents(), QByteArray("abc"));
    }

    void longMessageIsCut()
    {
        const QByteArray big(10000, 'x');
        logPrint("%s", big.constData());
        QCOMPARE(LogRing::global().contents(), QByteArray(LogRing::kMessageSize - 1, 'x'));
    }

    void wrapKeepsTheLastBytes_data()
    {
        QTest::addColumn<int>("total");
        QTest::newRow("exactly full") << LogRing::kSize;
        QTest::newRow("one over") << LogRing::kSize + 1;
        QTest::newRow("twice round and a bit") << 2 * LogRing::kSize + 777;
    }

    void wrapKeepsTheLastBytes()
    {
        QFETCH(int, total);
        LogRing ring;
        QByteArray all;
        // The shift by i / 26 stops the letters repeating every 26 bytes, so contents read from a
        // wrong offset would not match.
        for (int i = 0; i < total; ++i)
            all.append(char('a' + (i * 7 + i / 26) % 26));
        // Feed it in uneven pieces, as messages arrive.
        for (int pos = 0; pos < total;) {
            // Piece sizes follow 1 + pos % 5000: 1 at pos 0, 2 at pos 1, 4 at pos 3, and so on.
            const int n = std::min(total - pos, 1 + pos % 5000);
            QCOMPARE(ring.append(all.constData() + pos, n), n);
            pos += n;
        }
        QCOMPARE(ring.contents(), all.right(LogRing::kSize));
        QCOMPARE(int(ring.writePosition()), total % LogRing::kSize);
        // Once the ring has filled, the oldest byte is where the next write goes; "exactly full"
        // leaves both at 0.
        QCOMPARE(ring.oldestPosition(), ring.writePosition());
    }
};

QTEST_GUILESS_MAIN(TestLogRing)
#include "tst_logring.moc"

// The comparisons the fuzz targets' mutation learns values from: linked as
// the targets are (-Wl,--wrap for each compared function), each way our
// code compares texts is recorded while a recording is open, and only then.
#include "tests/fuzz/ComparisonLog.h"

#include <QtTest>

#include <cstring>
#include <thread>

namespace {

// Texts from the test's data, so that no comparison is settled while
// compiling.
struct Texts
{
    QByteArray left;
    QByteArray right;
};

bool holds(const std::vector<ComparedPair> &pairs, const QByteArray &left, const QByteArray &right)
{
    for (const ComparedPair &pair : pairs) {
        if (pair.left == left.toStdString() && pair.right == right.toStdString())
            return true;
    }
    return false;
}

QByteArray utf16BigEndian(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

} // namespace

class ComparisonLogTest : public QObject
{
    Q_OBJECT
private slots:
    void recordsEachWayOfComparing_data();
    void recordsEachWayOfComparing();
    void textsAlsoAsUtf16();
    void recordsComparisonsOfOtherThreads();
};

void ComparisonLogTest::recordsEachWayOfComparing_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    const char *ways[] = {"memcmp (QByteArray == QByteArray)", "strcmp", "strncmp", "qstrcmp(char *, char *)",
                          "QByteArray == char *", "QString == QString", "QString == QLatin1String",
                          "QString == char *", "QString::compare(QString)", "QString::compare(QLatin1String)"};
    for (int way = 0; way < int(sizeof ways / sizeof *ways); ++way)
        QTest::newRow(ways[way]) << way << QByteArray("/local/client.html") << QByteArray("/local/clzqnt.html");
}

void ComparisonLogTest::recordsEachWayOfComparing()
{
    QFETCH(int, way);
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    bool equal = true;
    const auto compare = [&] {
        const QString leftText = QString::fromUtf8(left);
        const QString rightText = QString::fromUtf8(right);
        const QByteArray &rightLatin1 = right;
        switch (way) {
        case 0: equal = left == right; break;
        case 1: equal = std::strcmp(left.constData(), right.constData()) == 0; break;
        case 2: equal = std::strncmp(left.constData(), right.constData(), std::size_t(left.size())) == 0; break;
        case 3: equal = qstrcmp(left.constData(), right.constData()) == 0; break;
        case 4: equal = left == right.constData(); break;
        case 5: equal = leftText == rightText; break;
        case 6: equal = leftText == QLatin1String(rightLatin1); break;
        case 7: equal = leftText == right.constData(); break;
        case 8: equal = leftText.compare(rightText) == 0; break;
        case 9: equal = leftText.compare(QLatin1String(rightLatin1)) == 0; break;
        }
    };
    const std::vector<ComparedPair> pairs = ComparisonLog::record(compare);
    QVERIFY(!equal);
    QVERIFY(holds(pairs, left, right));

    // Outside a recording, and for equal texts, nothing is kept.
    compare();
    right = left;
    QVERIFY(ComparisonLog::record(compare).empty());
}

void ComparisonLogTest::textsAlsoAsUtf16()
{
    const QString left = QString::fromUtf8("Ür\u20ac");
    const QString right = QStringLiteral("zq");
    const std::vector<ComparedPair> pairs = ComparisonLog::record([&] { QVERIFY(left != right); });
    QVERIFY(holds(pairs, left.toUtf8(), right.toUtf8()));
    QVERIFY(holds(pairs, utf16BigEndian(left), utf16BigEndian(right)));
    QByteArray littleLeft = utf16BigEndian(left), littleRight = utf16BigEndian(right);
    for (QByteArray *bytes : {&littleLeft, &littleRight}) {
        for (int i = 0; i + 1 < bytes->size(); i += 2) {
            const char high = bytes->at(i);
            (*bytes)[i] = bytes->at(i + 1);
            (*bytes)[i + 1] = high;
        }
    }
    QVERIFY(holds(pairs, littleLeft, littleRight));
}

// The content responder compares on its own threads while the target waits.
void ComparisonLogTest::recordsComparisonsOfOtherThreads()
{
    const QByteArray left = "GET", right = QByteArray("PUT");
    const std::vector<ComparedPair> pairs = ComparisonLog::record([&] {
        std::thread([&] { QVERIFY(left != right.constData()); }).join();
    });
    QVERIFY(holds(pairs, left, right));
}

QTEST_GUILESS_MAIN(ComparisonLogTest)
#include "tst_comparison_log.moc"

// The comparisons the fuzz targets' mutation learns values from: linked as
// the targets are (-Wl,--wrap for each compared function), each way our
// code compares texts is recorded while a recording is open, and only then.
#include "tests/fuzz/ComparisonLog.h"

#include <QHash>
#include <QMap>
#include <QSet>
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

// True when some recorded pair has exactly these two texts in this order. A pair noted as (right,
// left) does not count, and an empty record gives false. Each side becomes a std::string of the
// array's full size, so embedded zero bytes take part in the match.
bool holds(const std::vector<ComparedPair> &pairs, const QByteArray &left, const QByteArray &right)
{
    for (const ComparedPair &pair : pairs) {
        if (pair.left == left.toStdString() && pair.right == right.toStdString())
            return true;
    }
    return false;
}

// Writes each UTF-16 code unit of the text as two bytes, high byte first. For example, "zq" gives
// 00 7A 00 71. A character beyond the basic plane comes out as its two surrogate units, each
// written this way.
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

// QtTest runs each slot that has a _data partner once per row its partner adds, matching the two
// by name. Every slot opens its own recording with ComparisonLog::record and inspects only the
// pairs that call returns.
class ComparisonLogTest : public QObject
{
    Q_OBJECT
private slots:
    void recordsEachWayOfComparing_data();
    void recordsEachWayOfComparing();
    void recordsNumbersParsedFromText_data();
    void recordsNumbersParsedFromText();
    void recordsHashedLookups_data();
    void recordsHashedLookups();
    void textsAlsoAsUtf16();
    void recordsComparisonsOfOtherThreads();
};

void ComparisonLogTest::recordsEachWayOfComparing_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    // The pair noted when the texts differ.
    QTest::addColumn<QByteArray>("notedLeft");
    QTest::addColumn<QByteArray>("notedRight");
    // text and other have the same length and first differ at index 9 ('i' against 'z'), so no
    // equality way can settle on length alone. needle has six bytes, which sets the width of every
    // noted left below.
    const QByteArray text = "/local/client.html", other = "/local/clzqnt.html", needle = "zqxwvu";
    const char *ways[] = {"memcmp (QByteArray == QByteArray)", "strcmp", "strncmp", "qstrcmp(char *, char *)",
                          "QByteArray == char *", "QString == QString", "QString == QLatin1String",
                          "QString == char *", "QString::compare(QString)", "QString::compare(QLatin1String)",
                          "QMap<QString> lookup (QString < QString)", "QMap<QByteArray> lookup (QByteArray < QByteArray)"};
    // way counts up across all the loops, so it stays equal to the case number in the test's
    // switch. It runs 0 to 11 here, 12 to 19 for the searches, 20 to 23 for the end searches and
    // 24 to 27 for the searches from an index.
    int way = 0;
    for (const char *name : ways) {
        QTest::newRow(name) << way << text << other << text << other;
        ++way;
    }
    // A text looked for and not found: the needle against the part it
    // would have had to match.
    const char *searches[] = {"QString::startsWith(QString)", "QString::startsWith(QLatin1String)",
                              "QString::contains(QString)", "QString::contains(QLatin1String)",
                              "QByteArray::startsWith(char *)", "QByteArray::startsWith(QByteArray)",
                              "QByteArray::contains(char *)", "QByteArray::contains(QByteArray)"};
    for (const char *name : searches) {
        // The noted left is the prefix of needle's length: text.left(6) is "/local".
        QTest::newRow(name) << way << text << needle << text.left(needle.size()) << needle;
        ++way;
    }
    const char *endSearches[] = {"QString::endsWith(QString)", "QString::endsWith(QLatin1String)",
                                 "QByteArray::endsWith(char *)", "QByteArray::endsWith(QByteArray)"};
    for (const char *name : endSearches) {
        // For an end search the noted left is the suffix: text.right(6) is "t.html".
        QTest::newRow(name) << way << text << needle << text.right(needle.size()) << needle;
        ++way;
    }
    const char *searchesFrom[] = {"QString::indexOf(QString, from)", "QString::indexOf(QLatin1String, from)",
                                  "QByteArray::indexOf(char *, from)", "QByteArray::indexOf(QByteArray, from)"};
    for (const char *name : searchesFrom) {
        // The search starts at index 7, so the noted left is the six bytes from there: text.mid(7,
        // 6) is "client".
        QTest::newRow(name) << way << text << needle << text.mid(7, needle.size()) << needle;
        ++way;
    }
    QTest::newRow("QByteArray == QByteArray of another size (toUtf8() == QByteArray(char *))")
        << 28 << text << needle << text << needle;
    // This row reuses way 12 (startsWith) with a three-byte text, so the whole of "/lo" is
    // expected against the needle rather than a cut prefix.
    QTest::newRow("a text shorter than the needle, whole") << 12 << QByteArray("/lo") << needle << QByteArray("/lo")
                                                            << needle;
}

void ComparisonLogTest::recordsEachWayOfComparing()
{
    QFETCH(int, way);
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(QByteArray, notedLeft);
    QFETCH(QByteArray, notedRight);
    // equal starts true, so QVERIFY(!equal) fails if no case of the switch ran.
    bool equal = true;
    // The lambda captures by reference and rebuilds leftText and rightText on every call, so the
    // later assignment to right changes what each case compares.
    const auto compare = [&] {
        const QString leftText = QString::fromUtf8(left);
        const QString rightText = QString::fromUtf8(right);
        const QByteArray &rightLatin1 = right;
        switch (way) {
        case 0: equal = left == right; break;
        case 1: equal = std::strcmp(left.constData(), right.constData()) == 0; break;
        // strncmp reads at most left.size() bytes, which is the whole of left.
        case 2: equal = std::strncmp(left.constData(), right.constData(), std::size_t(left.size())) == 0; break;
        case 3: equal = qstrcmp(left.constData(), right.constData()) == 0; break;
        case 4: equal = left == right.constData(); break;
        case 5: equal = leftText == rightText; break;
        case 6: equal = leftText == QLatin1String(rightLatin1); break;
        case 7: equal = leftText == right.constData(); break;
        case 8: equal = leftText.compare(rightText) == 0; break;
        case 9: equal = leftText.compare(QLatin1String(rightLatin1)) == 0; break;
        case 10: equal = QMap<QString, int>{{rightText, 1}}.contains(leftText); break;
        case 11: equal = QMap<QByteArray, int>{{right, 1}}.contains(left); break;
        case 12: equal = leftText.startsWith(rightText); break;
        case 13: equal = leftText.startsWith(QLatin1String(rightLatin1)); break;
        case 14: equal = leftText.contains(rightText); break;
        case 15: equal = leftText.contains(QLatin1String(rightLatin1)); break;
        case 16: equal = left.startsWith(right.constData()); break;
        case 17: equal = left.startsWith(right); break;
        case 18: equal = left.contains(right.constData()); break;
        case 19: equal = left.contains(right); break;
        case 20: equal = leftText.endsWith(rightText); break;
        case 21: equal = leftText.endsWith(QLatin1String(rightLatin1)); break;
        case 22: equal = left.endsWith(right.constData()); break;
        case 23: equal = left.endsWith(right); break;
        case 24: equal = leftText.indexOf(rightText, 7) >= 0; break;
        case 25: equal = leftText.indexOf(QLatin1String(rightLatin1), 7) >= 0; break;
        case 26: equal = left.indexOf(right.constData(), 7) >= 0; break;
        case 27: equal = left.indexOf(right, 7) >= 0; break;
        case 28: equal = leftText.toUtf8() == QByteArray(right.constData()); break;
        }
    };
    // record runs compare with a recording open and hands back the pairs noted during that call.
    const std::vector<ComparedPair> pairs = ComparisonLog::record(compare);
    QVERIFY(!equal);
    QVERIFY(holds(pairs, notedLeft, notedRight));

    // Outside a recording, and for texts that match, nothing is kept.
    compare();
    // With right set to the noted left, every way now succeeds. For the end searches right becomes
    // "t.html", which text ends with. For way 28 right becomes the whole text.
    right = notedLeft;
    QVERIFY(ComparisonLog::record(compare).empty());
    QVERIFY(equal);
}

// A text parsed as a number, against what the number was compared with,
// written in the base it was parsed in.
void ComparisonLogTest::recordsNumbersParsedFromText_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("notedRight");
    // Each row's notedRight is the constant the parsed value meets, spelled in the base it was
    // parsed in; for example, 0xb33f in base 16 gives "b33f".
    QTest::newRow("QString::toInt() == constant") << 0 << QByteArray("12") << QByteArray("734159");
    // QString::toInt gives 0 for a text that is no number. The text itself is still expected
    // against the constant.
    QTest::newRow("no number: 0 == constant") << 0 << QByteArray("/local/client.html") << QByteArray("734159");
    QTest::newRow("a negative constant") << 1 << QByteArray("12") << QByteArray("-734159");
    QTest::newRow("QString::toUInt(16) == constant") << 2 << QByteArray("12") << QByteArray("b33f");
    QTest::newRow("QString::toLongLong() == constant") << 3 << QByteArray("12") << QByteArray("73415900000");
    QTest::newRow("QByteArray::toInt() == constant") << 4 << QByteArray("12") << QByteArray("734159");
    QTest::newRow("QByteArray::toUShort() == constant") << 5 << QByteArray("12") << QByteArray("7341");
    QTest::newRow("compared with another parsed number") << 6 << QByteArray("12") << QByteArray("734159");
    // This row expects the first case label, 734160, to be noted against the text.
    QTest::newRow("switch on a parsed number") << 7 << QByteArray("12") << QByteArray("734160");
}

void ComparisonLogTest::recordsNumbersParsedFromText()
{
    QFETCH(int, way);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, notedRight);
    const QString number = QString::fromUtf8(text);
    bool equal = true;
    const auto compare = [&] {
        switch (way) {
        case 0: equal = number.toInt() == 734159; break;
        case 1: equal = number.toInt() == -734159; break;
        case 2: equal = number.toUInt(nullptr, 16) == 0xb33fu; break;
        case 3: equal = number.toLongLong() == 73415900000ll; break;
        case 4: equal = text.toInt() == 734159; break;
        case 5: equal = text.toUShort() == 7341; break;
        // Both sides are parsed here, yet the expected pair is still the text against the other
        // side's text.
        case 6: equal = number.toInt() == QString::fromUtf8(notedRight).toInt(); break;
        case 7: // cases that do different things, so that the switch stays one
            switch (number.toInt()) {
            case 734160: equal = !text.isEmpty(); break;
            case 734170: equal = text.isNull(); break;
            case 734180: equal = text.startsWith('x'); break;
            default: equal = false; break;
            }
            break;
        }
    };
    const std::vector<ComparedPair> pairs = ComparisonLog::record(compare);
    QVERIFY(!equal);
    QVERIFY(holds(pairs, text, notedRight));
    // Ways 4 and 5 parse a QByteArray, so only the other ways must also note the UTF-16 big-endian
    // forms. The == makes the check exact both ways, so a UTF-16 pair recorded for a byte-array
    // parse also fails.
    QVERIFY(holds(pairs, utf16BigEndian(number), utf16BigEndian(QString::fromUtf8(notedRight))) == (way != 4 && way != 5));
}

// A QHash or QSet compares the looked-up text's hash with those of the
// entries in its bucket; the text here is chosen to share the value's.
void ComparisonLogTest::recordsHashedLookups_data()
{
    QTest::addColumn<bool>("bytes");
    QTest::newRow("QSet<QString>") << false;
    QTest::newRow("QHash<QByteArray, int>") << true;
}

void ComparisonLogTest::recordsHashedLookups()
{
    QFETCH(bool, bytes);
    const QByteArray value = "zqxwvu";
    const uint seed = uint(qGlobalQHashSeed()); // fixed for this test (QT_HASH_SEED)
    // This is the bucket count of a one-entry set. The QCOMPARE below checks that the real
    // container has the same count, which the bucket search relies on.
    const uint buckets = uint(QSet<int>{1}.capacity());
    const auto bucket = [&](const QByteArray &text) {
        return (bytes ? qHash(text, seed) : qHash(QString::fromUtf8(text), seed)) % buckets;
    };
    QByteArray looked = "client";
    // Tries "client", then "client0", "client1" and so on until a text lands in value's bucket.
    // That way the failed lookup reaches the stored entry instead of an empty bucket.
    for (int i = 0; bucket(looked) != bucket(value); ++i)
        looked = "client" + QByteArray::number(i);
    // Filled only now: the hashes of the search above are forgotten.
    QSet<QString> texts;
    QHash<QByteArray, int> byteTexts;
    if (bytes)
        byteTexts.insert(value, 1);
    else
        texts.insert(QString::fromUtf8(value));
    QCOMPARE(uint(bytes ? byteTexts.capacity() : texts.capacity()), buckets);
    bool found = true;
    const auto lookUp = [&] {
        found = bytes ? byteTexts.contains(looked) : texts.contains(QString::fromUtf8(looked));
    };
    const std::vector<ComparedPair> pairs = ComparisonLog::record(lookUp);
    QVERIFY(!found);
    // Either order is accepted, whether the container compares the looked-up text with the entry
    // or the entry with it.
    QVERIFY(holds(pairs, looked, value) || holds(pairs, value, looked));
}

void ComparisonLogTest::textsAlsoAsUtf16()
{
    // Ü and the euro sign make the UTF-8 and UTF-16 bytes differ, so each form is checked on its
    // own.
    const QString left = QString::fromUtf8("Ür\u20ac");
    const QString right = QStringLiteral("zq");
    const std::vector<ComparedPair> pairs = ComparisonLog::record([&] { QVERIFY(left != right); });
    QVERIFY(holds(pairs, left.toUtf8(), right.toUtf8()));
    QVERIFY(holds(pairs, utf16BigEndian(left), utf16BigEndian(right)));
    // The little-endian forms are made by swapping each byte pair of the big-endian ones. For
    // example, Ü goes from 00 DC to DC 00, and "zq" from 00 7A 00 71 to 7A 00 71 00.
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
        // The thread is joined inside the recorded call, so its comparison happens while the
        // recording is still open.
        std::thread([&] { QVERIFY(left != right.constData()); }).join();
    });
    QVERIFY(holds(pairs, left, right));
}

// Runs every private slot from a main without a GUI. The moc include supplies the Q_OBJECT code
// for a class declared in this .cpp file.
QTEST_GUILESS_MAIN(ComparisonLogTest)
#include "tst_comparison_log.moc"

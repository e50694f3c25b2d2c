// The fuzz targets' own mutation: which compared values go where, and that
// only corpus inputs (handed over more than once) are run to record them.
#include "tests/fuzz/InputToState.h"

#include <QSet>
#include <cstring>
#include <QtTest>

Q_DECLARE_METATYPE(std::vector<ComparedPair>)

namespace {

// Every result replaceCompared gives `input` over many random choices
// (empty: it left the input as it was and returned 0).
QSet<QByteArray> outcomes(const QByteArray &input, const std::vector<ComparedPair> &pairs, std::size_t maxSize)
{
    QSet<QByteArray> seen;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::minstd_rand random(seed);
        QByteArray buffer = input;
        buffer.resize(int(std::max<std::size_t>(maxSize, std::size_t(input.size()))));
        const std::size_t size = InputToState::replaceCompared(reinterpret_cast<std::uint8_t *>(buffer.data()),
                                                               std::size_t(input.size()), maxSize, pairs, random);
        if (size == 0) {
            if (buffer.left(input.size()) != input)
                return {QByteArrayLiteral("<changed but 0 returned>")};
            seen.insert(QByteArray());
        } else {
            seen.insert(buffer.left(int(size)));
        }
    }
    return seen;
}

} // namespace

class InputToStateTest : public QObject
{
    Q_OBJECT
private slots:
    void replacesACompared_data();
    void replacesACompared();
    void eachTextCountsOnce_data();
    void eachTextCountsOnce();
    void onlyCorpusInputsAreRecorded();
};

void InputToStateTest::replacesACompared_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<QList<QByteArray>>("results");

    const QByteArray request = "GET /local/client.html HTTP/1.1";
    QTest::newRow("the input holds the left text") << request << QByteArray("client") << QByteArray("clzqnt") << 64
                                                   << QList<QByteArray>{"GET /local/clzqnt.html HTTP/1.1"};
    QTest::newRow("the input holds the right text")
        << QByteArray(R"({"Url":"https://a/"})") << QByteArray("zq") << QByteArray("https://a/") << 64
        << QList<QByteArray>{R"({"Url":"zq"})"};
    QTest::newRow("either place of a text held twice")
        << QByteArray("abc-abc") << QByteArray("abc") << QByteArray("azq") << 64
        << QList<QByteArray>{"azq-abc", "abc-azq"};
    QTest::newRow("a longer value fits") << QByteArray("ab") << QByteArray("b") << QByteArray("bcd") << 4
                                         << QList<QByteArray>{"abcd"};
    QTest::newRow("a longer value does not fit") << QByteArray("ab") << QByteArray("b") << QByteArray("bcde") << 4
                                                 << QList<QByteArray>{QByteArray()};
    QTest::newRow("nothing would be left") << QByteArray("ab") << QByteArray("ab") << QByteArray() << 4
                                           << QList<QByteArray>{QByteArray()};
    QTest::newRow("no text of the pair in the input") << request << QByteArray("style") << QByteArray("stzle") << 64
                                                      << QList<QByteArray>{QByteArray()};
    QTest::newRow("bytes of every value") << QByteArray("a\0b", 3) << QByteArray("\0", 1) << QByteArray("\xff\x00", 2)
                                          << 8 << QList<QByteArray>{QByteArray("a\xff\0b", 4)};
}

void InputToStateTest::replacesACompared()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(int, maxSize);
    QFETCH(QList<QByteArray>, results);
    const std::vector<ComparedPair> pairs{{left.toStdString(), right.toStdString()}};
    QCOMPARE(outcomes(input, pairs, std::size_t(maxSize)), QSet<QByteArray>(results.begin(), results.end()));
}

// A function name compared with every name of a table must not crowd out
// the one comparison of an argument, nor a text found in several forms
// (UTF-8, UTF-16 in either byte order): each compared text the input holds
// gets an equal chance.
void InputToStateTest::eachTextCountsOnce_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<std::vector<ComparedPair>>("others");

    std::vector<ComparedPair> table;
    for (int i = 0; i < 20; ++i)
        table.push_back({"OpenUrl", "Name" + std::to_string(i)});
    QTest::newRow("compared with a table") << QByteArray(R"({"FuncName":"OpenUrl","Url":"https://a/"})") << table;

    const std::string dot(".");
    const std::vector<ComparedPair> forms{{".", ".."},
                                          {std::string("\0.", 2), std::string("\0.\0.", 4), dot, ".."},
                                          {std::string(".\0", 2), std::string(".\0.\0", 4), dot, ".."}};
    static const char input[] = "\0a\0.\0b|https://a/";
    QTest::newRow("one text in three forms") << QByteArray(input, sizeof input - 1) << forms;
}

void InputToStateTest::eachTextCountsOnce()
{
    QFETCH(QByteArray, input);
    QFETCH(std::vector<ComparedPair>, others);
    std::vector<ComparedPair> pairs = others;
    pairs.push_back({"https://a/", "zq"});
    QByteArray wanted = input;
    wanted.replace("https://a/", "zq");
    int urls = 0;
    const int tries = 400;
    for (unsigned seed = 1; seed <= unsigned(tries); ++seed) {
        std::minstd_rand random(seed);
        QByteArray buffer = input;
        const std::size_t size = InputToState::replaceCompared(reinterpret_cast<std::uint8_t *>(buffer.data()),
                                                               std::size_t(input.size()), std::size_t(input.size()),
                                                               pairs, random);
        if (buffer.left(int(size)) == wanted)
            ++urls;
    }
    // Half of the tries on average (two texts); by form or by value it
    // would be at most 1 in 4.
    QVERIFY2(urls > tries * 3 / 8, qPrintable(QString::number(urls)));
}

void InputToStateTest::onlyCorpusInputsAreRecorded()
{
    int runs = 0;
    InputToState mutation([&](const std::uint8_t *data, std::size_t size) {
        ++runs;
        // What the target compares: the input with "azq".
        QVERIFY(std::memcmp(data, "azq", std::min<std::size_t>(size, 3)) != 0);
        ComparisonLog::note(data, size, "azq", 3);
    });
    std::minstd_rand random(7);
    std::uint8_t input[8] = {'a', 'b', 'c'};
    // First handed over: nothing changed, nothing run.
    QCOMPARE(mutation.mutate(input, 3, sizeof input, random), std::size_t(0));
    QCOMPARE(runs, 0);
    // Again: run once to record, then the value put in.
    QCOMPARE(mutation.mutate(input, 3, sizeof input, random), std::size_t(3));
    QCOMPARE(runs, 1);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(input), 3), QByteArray("azq"));
    // A changed input is new; the corpus input's pairs are kept.
    QCOMPARE(mutation.mutate(input, 3, sizeof input, random), std::size_t(0));
    std::memcpy(input, "abc", 3);
    QCOMPARE(mutation.mutate(input, 3, sizeof input, random), std::size_t(3));
    QCOMPARE(runs, 1);
}

QTEST_GUILESS_MAIN(InputToStateTest)
#include "tst_input_to_state.moc"

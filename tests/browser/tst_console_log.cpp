// What a page's console costs the program: every message of a page is
// written to the log up to a number per window of time; the rest are only
// counted and reported in one line, so a page that floods the console does
// not flood the log or the GUI thread.
#include "client/browser/ConsoleLog.h"

#include "tests/support/PageFixture.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
constexpr int kWaitMs = PageFixture::kWaitMs;

// The "js" lines the program logged (its pages' console), in order.
QStringList g_consoleLines;
QtMessageHandler g_previous = nullptr;

void recordConsoleLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && QByteArray(context.category) == "js")
        g_consoleLines << text;
    else if (g_previous)
        g_previous(type, context, text);
}

// One step of a page's console: the clock moves on by `advanceMs`, then
// the page logs `count` messages, numbered on from the previous step's.
struct Step
{
    int advanceMs;
    int count;
};
} // namespace
Q_DECLARE_METATYPE(QList<Step>)

class ConsoleLogTest : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleLogTest(PageFixture &fixture) : f(fixture) {}

private slots:
    void writtenOrCounted_data();
    void writtenOrCounted();
    void longMessagesAreCut();
    void pageCountsAreCarriedOn_data();
    void pageCountsAreCarriedOn();
    void floodingPage();

private:
    PageFixture &f;
};

void ConsoleLogTest::writtenOrCounted_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("lines"); // what the log gets, at most 3 a second
    QTest::addColumn<qint64>("dropped");

    const QString more = QStringLiteral("%1 more console messages of http://page/ were not logged");
    QTest::newRow("a few are all written") << QList<Step>{{0, 3}} << QStringList{"m1", "m2", "m3"} << qint64(0);
    QTest::newRow("more than the window allows are counted")
        << QList<Step>{{0, 6}} << QStringList{"m1", "m2", "m3"} << qint64(3);
    QTest::newRow("the next window says how many were left out, then writes again")
        << QList<Step>{{0, 5}, {1000, 4}} << QStringList{"m1", "m2", "m3", more.arg(2), "m6", "m7", "m8"}
        << qint64(1);
    QTest::newRow("a window later with nothing left out says nothing")
        << QList<Step>{{0, 2}, {999, 1}, {1, 2}} << QStringList{"m1", "m2", "m3", "m4", "m5"} << qint64(0);
    QTest::newRow("a flood of a hundred thousand writes three a second")
        << QList<Step>{{0, 100000}, {1000, 1}}
        << QStringList{"m1", "m2", "m3", more.arg(99997), "m100001"} << qint64(0);
}

void ConsoleLogTest::writtenOrCounted()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, lines);
    QFETCH(qint64, dropped);

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    QStringList written;
    ConsoleLogLimits limits;
    limits.linesPerWindow = 3;
    ConsoleLog log([&written](int, const QString &line) { written << line; }, limits, [&now] { return now; });
    int n = 0;
    for (const Step &step : steps) {
        now += std::chrono::milliseconds(step.advanceMs);
        for (int i = 0; i < step.count; ++i)
            log.message(2, QStringLiteral("m%1").arg(++n), QUrl("http://page/"));
    }
    QCOMPARE(written, lines);
    QCOMPARE(log.pendingDropped(), dropped);
    QCOMPARE(log.writtenTotal() + log.droppedTotal(), qint64(n));
}

void ConsoleLogTest::longMessagesAreCut()
{
    QStringList written;
    ConsoleLogLimits limits;
    limits.maxChars = 10;
    {
        ConsoleLog log([&written](int, const QString &line) { written << line; }, limits);
        log.message(0, QString(10, 'a'), QUrl("http://page/"));
        log.message(0, QString(11, 'b'), QUrl("http://page/"));
    }
    QCOMPARE(written, (QStringList{QString(10, 'a'), QString(10, 'b') + "..."}));
}

void ConsoleLogTest::pageCountsAreCarriedOn_data()
{
    QTest::addColumn<QString>("dropped"); // a line past the window's limit
    QTest::addColumn<qint64>("counted");
    QTest::newRow("the page's own count") << "120 more console messages were left out" << qint64(120);
    QTest::newRow("any other line") << "120 more console messages" << qint64(1);
    QTest::newRow("a count of ten digits or more is a line") << "9999999999 more console messages were left out"
                                                             << qint64(1);
    QTest::newRow("no count") << " more console messages were left out" << qint64(1);
}

void ConsoleLogTest::pageCountsAreCarriedOn()
{
    // The page script reports what it left out as a line of its own; when
    // that line is past the limit here, its count must not shrink to one.
    QFETCH(QString, dropped);
    QFETCH(qint64, counted);
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    QStringList written;
    ConsoleLogLimits limits;
    limits.linesPerWindow = 1;
    ConsoleLog log([&written](int, const QString &line) { written << line; }, limits, [&now] { return now; });
    log.message(0, QStringLiteral("m1"), QUrl("http://page/"));
    log.message(1, dropped, QUrl("http://page/"));
    QCOMPARE(log.pendingDropped(), counted);
    QCOMPARE(log.droppedTotal(), counted);
    now += limits.window;
    log.message(0, QStringLiteral("m2"), QUrl("http://page/"));
    QCOMPARE(written, (QStringList{"m1", QStringLiteral("%1 more console messages of http://page/ were not logged").arg(counted), "m2"}));
}

void ConsoleLogTest::floodingPage()
{
    // The program's own page calls console.error in a loop, in the page
    // itself and through the console of a frame of its own.
    constexpr int kMessages = 2000;
    f.installTestHandler();
    QVERIFY(f.loadInto(f.window()->view(), f.content().url("/flood.html")));
    g_consoleLines.clear();
    g_previous = qInstallMessageHandler(recordConsoleLines);
    f.mainLog().js(QStringLiteral("var frame = document.body.appendChild(document.createElement('iframe'));"
                                  "for (var i = 0; i < %1; i++) console.error('flood ' + i);"
                                  "for (var i = %1; i < %2; i++) frame.contentWindow.console.error('flood ' + i);")
                       .arg(kMessages / 2)
                       .arg(kMessages));

    // Every message is written or counted; the count comes by itself once
    // the flood's window has passed.
    // Counted in the page itself, or, for what gets past it, here.
    const QRegularExpression more("^(\\d+) more console messages (were left out|of http://127\\.0\\.0\\.1:\\d+/"
                                  "flood\\.html were not logged)$");
    int written = 0;
    int reports = 0;
    qint64 dropped = 0;
    const auto tally = [&] {
        written = reports = 0;
        dropped = 0;
        for (const QString &line : qAsConst(g_consoleLines)) {
            const QRegularExpressionMatch match = more.match(line);
            if (match.hasMatch()) {
                ++reports;
                dropped += match.captured(1).toLongLong();
            } else if (line.startsWith("flood ")) {
                ++written;
            }
        }
        return written + dropped >= kMessages && reports > 0;
    };
    const bool complete = QTest::qWaitFor(tally, 3 * kWaitMs);
    qInstallMessageHandler(g_previous);
    QVERIFY2(complete, qPrintable(QStringLiteral("%1 written, %2 counted in %3 reports")
                                      .arg(written).arg(dropped).arg(reports)));
    QCOMPARE(written + dropped, qint64(kMessages));
    // At most one window's lines before each report, and one after the last.
    QVERIFY2(written <= ConsoleLogLimits().linesPerWindow * (reports + 1), qPrintable(QString::number(written)));
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    ConsoleLogTest test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console_log.moc"

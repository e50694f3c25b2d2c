// What a page's console costs the program: every message of a page is
// written to the log up to a number per window of time; the rest are only
// counted and reported in one line, so a page that floods the console does
// not flood the log or the GUI thread.
#include "client/browser/ConsoleLog.h"

#include "tests/support/DebugMessages.h"
#include "tests/support/PageFixture.h"

#include <QRegularExpression>

#include <QtTest>

#include <functional>

namespace {
constexpr int kWaitMs = PageFixture::kWaitMs;

// Counts the console lines of a flood whose messages contain "flood ": the
// lines written, and the messages that the page or the program counted
// instead ("N more console messages were left out" from the page,
// "N more console messages of <page> were not logged" from the program).
struct FloodTally
{
    int written = 0;
    int reports = 0;
    qint64 counted = 0;

    explicit FloodTally(const QStringList &lines)
    {
        static const QRegularExpression more("^(\\d+) more console messages (were left out|of http://127\\.0\\.0\\.1:\\d+/"
                                             "\\w+\\.html were not logged)$");
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = more.match(line);
            if (match.hasMatch()) {
                ++reports;
                counted += match.captured(1).toLongLong();
            } else if (line.contains(QLatin1String("flood "))) {
                ++written;
            }
        }
    }
    QString text() const
    {
        return QStringLiteral("%1 written, %2 counted in %3 reports").arg(written).arg(counted).arg(reports);
    }
};

// One step of a page's console: the clock moves on by `advanceMs`, then
// the page logs `count` messages, numbered on from the previous step's.
struct Step
{
    int advanceMs;
    int count;
};

// Sends the messages of `steps` to `log`, moving the test clock `now` on
// before each step; message n reads text(n). The number of messages sent.
int play(ConsoleLog &log, std::chrono::steady_clock::time_point &now, const QList<Step> &steps,
         const std::function<QString(int)> &text)
{
    int n = 0;
    for (const Step &step : steps) {
        now += std::chrono::milliseconds(step.advanceMs);
        for (int i = 0; i < step.count; ++i)
            log.message(2, text(++n), QUrl("http://page/"));
    }
    return n;
}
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
    void boundedInBytes_data();
    void boundedInBytes();
    void bytesCountedAsTheLogTakesThem_data();
    void bytesCountedAsTheLogTakesThem();
    void byteWindowClosesOnceALineDoesNotFit();
    void floodingPage();
    void floodRoutes_data();
    void floodRoutes();

private:
    PageFixture &f;
    int m_routes = 0;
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
    const int n = play(log, now, steps, [](int i) { return QStringLiteral("m%1").arg(i); });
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

void ConsoleLogTest::boundedInBytes_data()
{
    // Messages of 10 characters, 26 bytes each with what the log adds; 3
    // fit the byte window's 100 bytes. The line window would let 50 pass.
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<qint64>("dropped");

    const QString more = QStringLiteral("%1 more console messages of http://page/ were not logged");
    const auto m = [](int n) { return QStringLiteral("m%1").arg(n).leftJustified(10, '.'); };
    QTest::newRow("within the bytes all are written") << QList<Step>{{0, 3}} << QStringList{m(1), m(2), m(3)} << qint64(0);
    QTest::newRow("bytes used up: left out until the byte window has passed, then one line says how many")
        << QList<Step>{{0, 5}, {1000, 5}, {1000, 5}, {8000, 1}}
        << QStringList{m(1), m(2), m(3), more.arg(12), m(16)} << qint64(0);
    QTest::newRow("no line about them while the byte window lasts")
        << QList<Step>{{0, 4}, {1000, 1}, {8999, 1}} << QStringList{m(1), m(2), m(3)} << qint64(3);
    QTest::newRow("a flood of a hundred thousand writes a byte window's bytes and one line")
        << QList<Step>{{0, 100000}, {10000, 1}} << QStringList{m(1), m(2), m(3), more.arg(99997), m(100001)}
        << qint64(0);
}

void ConsoleLogTest::boundedInBytes()
{
    // However long a page floods, the log grows by a byte window's bytes
    // and one line a byte window: it cannot push out what it held before.
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, lines);
    QFETCH(qint64, dropped);

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    QStringList written;
    ConsoleLogLimits limits;
    limits.bytesPerByteWindow = 100;
    limits.byteWindow = std::chrono::seconds(10);
    ConsoleLog log([&written](int, const QString &line) { written << line; }, limits, [&now] { return now; });
    const int n = play(log, now, steps, [](int i) { return QStringLiteral("m%1").arg(i).leftJustified(10, '.'); });
    QCOMPARE(written, lines);
    QCOMPARE(log.pendingDropped(), dropped);
    QCOMPARE(log.writtenTotal() + log.droppedTotal(), qint64(n));
    QCOMPARE(log.writtenBytes(), log.writtenTotal() * (10 + ConsoleLog::kLineOverheadBytes));
}

void ConsoleLogTest::bytesCountedAsTheLogTakesThem_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("bytes"); // of the line written, in UTF-8, without what the log adds

    QTest::newRow("ASCII") << "plain" << qint64(5);
    QTest::newRow("two bytes a character") << QString(10, QChar(0xe9)) << qint64(20);
    QTest::newRow("three bytes a character") << QString(10, QChar(0x4e2d)) << qint64(30);
    QTest::newRow("four bytes a surrogate pair") << QString::fromUtf8("\xf0\x9f\x98\x80") << qint64(4);
    QTest::newRow("a long message counts as cut") << QString(20000, 'x') << qint64(2003);
}

void ConsoleLogTest::bytesCountedAsTheLogTakesThem()
{
    QFETCH(QString, message);
    QFETCH(qint64, bytes);
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    QStringList written;
    ConsoleLog log([&written](int, const QString &line) { written << line; }, ConsoleLogLimits(), [&now] { return now; });
    log.message(0, message, QUrl("http://page/"));
    QCOMPARE(written.size(), 1);
    QCOMPARE(qint64(written.first().toUtf8().size()), bytes);
    QCOMPARE(log.writtenBytes(), bytes + ConsoleLog::kLineOverheadBytes);
}

void ConsoleLogTest::byteWindowClosesOnceALineDoesNotFit()
{
    // After a line that did not fit, shorter ones do not slip in, and no
    // line is measured until the byte window has passed: a flood costs the
    // same small amount a line however long its lines.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    qint64 reported = 0;
    LogRateLimit limit({50, std::chrono::seconds(1), 100, std::chrono::seconds(10)},
                       [&reported](qint64 leftOut) { reported += leftOut; }, [&now] { return now; });
    int measured = 0;
    const auto line = [&measured](qint64 bytes) {
        return [&measured, bytes] {
            ++measured;
            return bytes;
        };
    };
    QVERIFY(limit.admit(line(60)));
    QVERIFY(!limit.admit(line(60)));
    QCOMPARE(measured, 2);
    for (int i = 0; i < 1000; ++i)
        QVERIFY(!limit.admit(line(1)));
    QCOMPARE(measured, 2);
    QCOMPARE(limit.leftOut(), qint64(1001));
    now += std::chrono::seconds(10);
    QVERIFY(limit.admit(line(1)));
    QCOMPARE(reported, qint64(1001));
    QCOMPARE(measured, 3);
}

void ConsoleLogTest::floodingPage()
{
    // The program's own page calls console.error in a loop, in the page
    // itself and through the console of a frame of its own.
    constexpr int kMessages = 2000;
    f.installTestHandler();
    QVERIFY(f.loadInto(f.window()->view(), f.content().url("/flood.html")));
    const DebugMessages consoleLines("js"); // the pages' console lines, in order
    f.mainLog().js(QStringLiteral("var frame = document.body.appendChild(document.createElement('iframe'));"
                                  "for (var i = 0; i < %1; i++) console.error('flood ' + i);"
                                  "for (var i = %1; i < %2; i++) frame.contentWindow.console.error('flood ' + i);")
                       .arg(kMessages / 2)
                       .arg(kMessages));

    // Every message is written or counted (in the page itself or, for
    // what gets past it, here); the count comes by itself once the flood's
    // window has passed.
    const bool complete = QTest::qWaitFor(
        [&consoleLines] {
            const FloodTally tally(consoleLines.messages());
            return tally.written + tally.counted >= kMessages && tally.reports > 0;
        },
        3 * kWaitMs);
    const FloodTally tally(consoleLines.messages());
    QVERIFY2(complete, qPrintable(tally.text()));
    QCOMPARE(tally.written + tally.counted, qint64(kMessages));
    // At most one window's lines before each report, and one after the last.
    QVERIFY2(tally.written <= ConsoleLogLimits().linesPerWindow * (tally.reports + 1), qPrintable(tally.text()));
}

void ConsoleLogTest::floodRoutes_data()
{
    // One console call of the flood: `t`, the message (20,000 characters
    // and more), through the page's `console`, a context `ctx` of it, the
    // consoles of the page's two frames (one added by a script, one as
    // markup; both reached as the page's window[n]) or a context of one;
    // `i` counts.
    QTest::addColumn<QString>("call");
    QTest::newRow("a context") << "console.context('x').error(t)";
    QTest::newRow("one context, every method that logs")
        << "ctx[['log', 'info', 'warn', 'error', 'debug', 'dir', 'dirXml', 'table', 'trace', 'group',"
           " 'groupCollapsed', 'timeLog', 'count'][i % 13]](t)";
    QTest::newRow("a context of a frame") << "window[0].console.context('f').warn(t)";
    QTest::newRow("a long message") << "console.error(t)";
    QTest::newRow("a long message in a frame") << "window[0].console.log(t)";
    QTest::newRow("a frame added as markup") << "window[1].console.error(t)";
    // Added in the flood's own step and reached by index at once, its
    // console's function kept.
    QTest::newRow("a frame reached by index in the step that adds it")
        << "(i ? fn : (document.body.appendChild(document.createElement('iframe')),"
           " fn = window[window.length - 1].console.error))(t)";
    QTest::newRow("a long message in parts") << "console.info(t, t, t)";
    QTest::newRow("an error") << "ctx.error(new Error(t))";
    QTest::newRow("a list") << "console.log([t, [t]])";
    QTest::newRow("a failed assertion") << "ctx.assert(false, t)";
}

void ConsoleLogTest::floodRoutes()
{
    // A page of its own (so its console's figures are the row's) floods
    // with long messages: the page itself keeps the flood, however it
    // calls the console, and only messages cut to the limit cross to the
    // program. Every message is still written or counted.
    QFETCH(QString, call);
    constexpr int kMessages = 2000;
    const ConsoleLogLimits limits;
    // An address no other page shows, so that the page is recorded once it
    // has loaded.
    const QUrl url = f.content().url(QStringLiteral("/route%1.html").arg(++m_routes));
    QCefWebView view(nullptr, 1, f.client());
    view.resize(200, 200);
    view.load(url);
    QVERIFY(f.waitForRecorded(view, url));
    // The pages' one log: this row's share of it.
    const qint64 receivedBefore = view.ownBrowser()->consoleLog().receivedTotal();
    const DebugMessages consoleLines("js"); // the pages' console lines, in order
    f.log(view.ownBrowser())
        .js(QStringLiteral("document.body.appendChild(document.createElement('iframe'));"
                           "document.body.appendChild(document.createElement('div')).innerHTML = '<iframe></iframe>';"));
    // The page times its loop: every window of it lets a window's lines pass.
    const QVariant ms = f.log(view.ownBrowser())
                            .js(QStringLiteral("var big = 'x'.repeat(20000), ctx = console.context('c'), fn,"
                                               "  started = performance.now();"
                                               "for (var i = 0; i < %1; i++) {"
                                               "  var t = 'flood ' + i + ' ' + big;"
                                               "  %2;"
                                               "}"
                                               "performance.now() - started;")
                                    .arg(kMessages)
                                    .arg(call));
    const auto complete = [&consoleLines] {
        const FloodTally tally(consoleLines.messages());
        return tally.written + tally.counted >= kMessages && tally.reports > 0;
    };
    const bool done = QTest::qWaitFor(complete, 3 * kWaitMs);
    const FloodTally tally(consoleLines.messages());
    QVERIFY2(ms.isValid(), "the flood did not finish");
    QVERIFY2(done, qPrintable(tally.text()));
    QCOMPARE(tally.written + tally.counted, qint64(kMessages));
    QVERIFY2(tally.written <= limits.linesPerWindow * (tally.reports + 1), qPrintable(tally.text()));

    // What crossed: a window's messages and the page's count of the rest,
    // for every window the loop took, each message cut to the limit.
    const ConsoleLog &log = view.ownBrowser()->consoleLog();
    const qint64 received = log.receivedTotal() - receivedBefore;
    const qint64 windows = qint64(ms.toDouble()) / limits.window.count() + 2;
    QVERIFY2(received <= (limits.linesPerWindow + 1) * windows,
             qPrintable(QStringLiteral("%1 messages in %2 ms").arg(received).arg(ms.toDouble())));
    QVERIFY2(log.longestReceived() <= limits.maxChars, qPrintable(QString::number(log.longestReceived())));
}

int main(int argc, char **argv)
{
    // The rows of floodRoutes would use up a byte window's bytes between
    // them, and each would then wait the window out for its count: bytes
    // are left unbounded here (boundedInBytes pins the bound).
    ConsoleLogLimits limits;
    limits.bytesPerByteWindow = 0;
    PageFixture fixture(argc, argv, limits);
    if (!fixture.started())
        return 1;
    ConsoleLogTest test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console_log.moc"

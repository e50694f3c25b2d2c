// The page query channel with real pages: ClientRequest and cefQueryCancel
// as a page written for the engine's message router uses them, answers
// given during the page's call and later ones, and script functions with a
// modal dialog, which must leave every page running.
#include "tests/support/DebugMessages.h"
#include "tests/support/PageFixture.h"

#include "client/dispatcher/ScriptDispatcher.h"
#include "client/browser/PageBridge.h"
#include "platform/FileDialogs.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <QtTest>

namespace {

constexpr int kWaitMs = PageFixture::kWaitMs;

// File dialogs that record whether they were opened while the page's call
// to the native side was still being served. Every dialog is cancelled.
class RecordingDialogs : public FileDialogs
{
public:
    explicit RecordingDialogs(BrowserPage *page) : m_page(page) {}
    int opened = 0;
    int openedInPageCall = 0;

    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return open(); }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return open(); }
    QStringList openFileNames(QWidget *, const QString &, const QString &, const QString &) override
    {
        open();
        return {};
    }
    QString lastVisitedFolder() override { return QString(); }

private:
    QString open()
    {
        ++opened;
        if (m_page->bridge()->inQueryCall())
            ++openedInPageCall;
        return QString();
    }

    BrowserPage *m_page;
};

} // namespace

class PageQueries : public QObject
{
    Q_OBJECT
public:
    explicit PageQueries(PageFixture &fixture) : f(fixture) {}

private slots:
    void initTestCase();
    void init();

    void answers_data();
    void answers();
    void pendingUntilAnswered();
    void cancelledQueryIgnoresAnswer();
    void answeredOnce();
    void answerFromWorkerThread();
    void navigationDropsPendingQueries();
    void answersOfCallsNotMadeHereStayOut_data();
    void answersOfCallsNotMadeHereStayOut();
    void badQueriesRefused_data();
    void badQueriesRefused();
    void optionalMembers_data();
    void optionalMembers();
    void queryIds();
    void cancelAnswers_data();
    void cancelAnswers();
    void persistentStaysRegistered_data();
    void persistentStaysRegistered();
    void dialogsWaitForTheEventLoop_data();
    void dialogsWaitForTheEventLoop();

private:
    PageFixture &f;
};

void PageQueries::initTestCase()
{
    QVERIFY(f.window());
    f.installTestHandler();
}

void PageQueries::init()
{
    QVERIFY(f.reset());
}

void PageQueries::answers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("entry");
    QTest::newRow("success") << "echo:hello" << R"([["ok","echo:hello","hello"]])";
    QTest::newRow("success, empty") << "echo:" << R"([["ok","echo:",""]])";
    QTest::newRow("failure with code 0") << "fail:no device" << R"([["fail","fail:no device",0,"no device"]])";
    QTest::newRow("unicode") << "echo:\u00e4\u4e2d" << "[[\"ok\",\"echo:\u00e4\u4e2d\",\"\u00e4\u4e2d\"]]";
}

void PageQueries::answers()
{
    QFETCH(QString, request);
    QFETCH(QString, entry);
    const PageLog page = f.mainLog();
    QVERIFY(page.ask(request).toInt() > 0);
    QVERIFY(page.waitForEntries(1));
    QCOMPARE(QJsonDocument(page.entries()).toJson(QJsonDocument::Compact), entry.toUtf8());
    QCOMPARE(f.queries().size(), 1);
    QCOMPARE(f.queries().first().request, request);
}

void PageQueries::pendingUntilAnswered()
{
    const PageLog page = f.mainLog();
    page.ask("hold:1");
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(f.queries().size(), 1);
    QCOMPARE(page.size(), 1); // only the round trip's answer
    QCOMPARE(f.mainPage()->bridge()->pendingCount(), 1);
    // Answered after the page's call has returned.
    f.queries().first().callback->Success("late");
    QVERIFY(page.waitForEntries(2));
    QCOMPARE(page.at(1), (QJsonArray{"ok", "hold:1", "late"}));
    QCOMPARE(f.mainPage()->bridge()->pendingCount(), 0);
}

void PageQueries::cancelledQueryIgnoresAnswer()
{
    const PageLog page = f.mainLog();
    const int id = page.ask("hold:2").toInt();
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.js(QStringLiteral("cefQueryCancel(%1)").arg(id)), QVariant(true));
    QVERIFY(QTest::qWaitFor([&] { return f.mainPage()->bridge()->pendingCount() == 0; }, kWaitMs));
    f.queries().first().callback->Success("after cancel");
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 2); // the two round trips only
}

void PageQueries::answeredOnce()
{
    const PageLog page = f.mainLog();
    page.ask("hold:3");
    QVERIFY(f.roundTrip(f.mainPage()));
    f.queries().first().callback->Failure(0, "first");
    f.queries().first().callback->Success("second");
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 3);
    QCOMPARE(page.at(1), (QJsonArray{"fail", "hold:3", 0, "first"}));
}

void PageQueries::answerFromWorkerThread()
{
    const PageLog page = f.mainLog();
    page.ask("hold:4");
    QVERIFY(f.roundTrip(f.mainPage()));
    QueryCallbackPtr callback = f.queries().first().callback;
    runOnWorker([callback] { callback->Success("from worker"); });
    QVERIFY(page.waitForEntries(2));
    QCOMPARE(page.at(1), (QJsonArray{"ok", "hold:4", "from worker"}));
}

void PageQueries::navigationDropsPendingQueries()
{
    const PageLog page = f.mainLog();
    page.ask("hold:5");
    QVERIFY(f.roundTrip(f.mainPage()));
    QVERIFY(f.loadInto(f.window()->view(), f.content().url("/other.html")));
    QCOMPARE(f.mainPage()->bridge()->pendingCount(), 0);
    // The page is recorded under its new address only.
    QVERIFY(!f.client().recordedUrls().contains(f.content().url("/main.html").toString()));
    f.queries().first().callback->Success("for the old page");
    QVERIFY(f.roundTrip(f.mainPage()));
    const QJsonArray entries = page.entries();
    QCOMPARE(entries.size(), 2); // the load's round trip and this one
    for (const auto &entry : entries)
        QVERIFY(entry.toArray().at(2).toString() != QLatin1String("for the old page"));
}

void PageQueries::answersOfCallsNotMadeHereStayOut_data()
{
    // A page's one channel transport carries, after a navigation, the
    // answers to calls of the document before (or to calls another page
    // made by hand) into the new document, numbered as that document's
    // own calls are. Here they come from calls the page makes by hand on
    // the transport, numbered from 0 and so covering the bridge's own
    // numbers, or from a page of another site that calls the channel in a
    // loop while the view moves to the content page.
    QTest::addColumn<bool>("foreign");
    QTest::newRow("calls made by hand in the page") << false;
    QTest::newRow("another site's page calling while the view moves here") << true;
}

void PageQueries::answersOfCallsNotMadeHereStayOut()
{
    QFETCH(bool, foreign);
    const QString calls = QStringLiteral(
        "window.callByHand = function (from, count) {"
        "  for (var i = from; i < from + count; i++)"
        "    qt.webChannelTransport.send(JSON.stringify({type: 6, object: 'tavroBridge', method: 'query',"
        "                                                args: ['other', i, 'echo:other'], id: i}));"
        "};");
    const PageLog page = f.mainLog();
    const QUrl target = f.content().url("/target.html");
    const DebugMessages consoleLines("js"); // the pages' console lines
    const QString asks = QStringLiteral("ask('echo:mine'); ask('echo:mine too');");
    if (foreign) {
        QVERIFY(f.loadInto(f.window()->view(), f.foreign().url("/caller.html")));
        page.js(calls + "var end = Date.now() + 500;"
                        "setInterval(function () { if (Date.now() < end) callByHand(0, 200); }, 0);");
        QVERIFY(f.loadInto(f.window()->view(), target));
        page.js(asks);
    } else {
        // In one step: their answers come while the page's own calls wait.
        page.js(calls + "callByHand(0, 200);" + asks);
    }
    const bool answered = page.waitForAnswer("echo:mine") && page.waitForAnswer("echo:mine too");
    QVERIFY(f.roundTrip(f.mainPage()));
    QVERIFY2(answered, qPrintable(QJsonDocument(page.entries()).toJson()));
    // A list of one entry, built by append: QJsonArray{QJsonArray{...}} is
    // a copy of the inner list with some compilers, not a list holding it.
    const auto only = [](const QJsonArray &entry) {
        QJsonArray list;
        list.append(entry);
        return list;
    };
    QCOMPARE(page.entriesFor("echo:mine"), only({"ok", "echo:mine", "mine"}));
    QCOMPARE(page.entriesFor("echo:mine too"), only({"ok", "echo:mine too", "mine too"}));
    QCOMPARE(page.entriesFor("echo:other"), QJsonArray());
    // Nothing of them reached the page's scripts either.
    const QStringList lines = consoleLines.messages();
    QVERIFY2(lines.filter(QStringLiteral("is not a function")).isEmpty(), qPrintable(lines.join('\n')));
}

void PageQueries::badQueriesRefused_data()
{
    QTest::addColumn<QString>("call");
    const QString ok = QStringLiteral("onSuccess: function () {}");
    QTest::newRow("no argument") << "ClientRequest()";
    QTest::newRow("null") << "ClientRequest(null)";
    QTest::newRow("text instead of an object") << "ClientRequest('echo:x')";
    QTest::newRow("no request") << "ClientRequest({onSuccess: function () {}})";
    QTest::newRow("request is a number") << "ClientRequest({request: 5, " + ok + "})";
    QTest::newRow("two arguments") << "ClientRequest({request: 'echo:x', " + ok + "}, {})";
    QTest::newRow("no onSuccess") << "ClientRequest({request: 'echo:x'})";
    QTest::newRow("onSuccess is a text") << "ClientRequest({request: 'echo:x', onSuccess: 'f'})";
    QTest::newRow("onFailure is a number") << "ClientRequest({request: 'echo:x', " + ok + ", onFailure: 1})";
    QTest::newRow("onFailure is null") << "ClientRequest({request: 'echo:x', " + ok + ", onFailure: null})";
    QTest::newRow("persistent is a text") << "ClientRequest({request: 'echo:x', " + ok + ", persistent: 'yes'})";
    QTest::newRow("persistent is a number") << "ClientRequest({request: 'echo:x', " + ok + ", persistent: 1})";
    QTest::newRow("persistent is null") << "ClientRequest({request: 'echo:x', " + ok + ", persistent: null})";
}

void PageQueries::badQueriesRefused()
{
    QFETCH(QString, call);
    const QString script = QStringLiteral("(function () { try { %1; return 'accepted'; } catch (e) { return e.name; } })()");
    QCOMPARE(f.mainLog().js(script.arg(call)).toString(), QStringLiteral("TypeError"));
    QVERIFY(f.roundTrip(f.mainPage()));
    QVERIFY(f.queries().isEmpty()); // nothing reached the native side
}

void PageQueries::optionalMembers_data()
{
    QTest::addColumn<QString>("members");
    QTest::newRow("only request and onSuccess") << "";
    QTest::newRow("onFailure") << ", onFailure: function () {}";
    QTest::newRow("persistent false") << ", persistent: false";
    QTest::newRow("persistent true") << ", persistent: true";
}

void PageQueries::optionalMembers()
{
    QFETCH(QString, members);
    const PageLog page = f.mainLog();
    const QVariant id = page.js(QStringLiteral("ClientRequest({request: 'echo:x', onSuccess: function (t) { "
                                               "log.push(['ok', 'x', t]); }%1})").arg(members));
    QVERIFY(id.toInt() > 0);
    QVERIFY(page.waitForEntries(1));
    QCOMPARE(page.at(0), (QJsonArray{"ok", "x", "x"}));
}

void PageQueries::queryIds()
{
    // Every query gets an id of its own; cancelling an unknown one answers false.
    const QJsonArray ids = QJsonDocument::fromJson(
        f.mainLog().js("JSON.stringify([ask('echo:a'), ask('echo:b'), cefQueryCancel(12345)])").toString().toUtf8()).array();
    QCOMPARE(ids.size(), 3);
    QVERIFY(ids.at(0).isDouble() && ids.at(1).isDouble());
    QVERIFY(ids.at(0).toDouble() > 0 && ids.at(0).toDouble() != ids.at(1).toDouble());
    QCOMPARE(ids.at(2), QJsonValue(false));
    QVERIFY(f.mainLog().waitForEntries(2));
}

void PageQueries::cancelAnswers_data()
{
    QTest::addColumn<QString>("request");   // the query sent first
    QTest::addColumn<QString>("cancel");    // its id is `id`
    QTest::addColumn<QString>("answers");   // JSON of the cancel calls' results
    QTest::newRow("pending, then again") << "hold:c" << "[cefQueryCancel(id), cefQueryCancel(id)]" << "[true,false]";
    QTest::newRow("answered") << "echo:c" << "[cefQueryCancel(id)]" << "[false]";
    QTest::newRow("failed") << "fail:c" << "[cefQueryCancel(id)]" << "[false]";
    QTest::newRow("unknown id") << "echo:c" << "[cefQueryCancel(id + 1000)]" << "[false]";
    QTest::newRow("not a number") << "hold:c" << "[cefQueryCancel(String(id)), cefQueryCancel()]" << "[false,false]";
    QTest::newRow("inherited names") << "hold:c" << "[cefQueryCancel('__proto__'), cefQueryCancel('toString')]"
                                     << "[false,false]";
    QTest::newRow("an id on the prototype")
        << "hold:c" << "(Object.prototype[id + 7] = {}, [cefQueryCancel(id + 7), delete Object.prototype[id + 7]])"
        << "[false,true]";
}

void PageQueries::cancelAnswers()
{
    QFETCH(QString, request);
    QFETCH(QString, cancel);
    QFETCH(QString, answers);
    const PageLog page = f.mainLog();
    page.js(QStringLiteral("window.id = ask(%1)").arg(LoggingPage::literal(request)));
    QVERIFY(f.roundTrip(f.mainPage())); // answered ones are answered by now
    QCOMPARE(page.js(QStringLiteral("JSON.stringify(%1)").arg(cancel)).toString(), answers);
}

void PageQueries::persistentStaysRegistered_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("persistent");
    QTest::addColumn<QString>("cancels"); // the results of cancelling it twice after its answer
    QTest::newRow("persistent success") << "echo:p" << true << "[true,false]";
    QTest::newRow("persistent failure") << "fail:p" << true << "[false,false]";
    QTest::newRow("success") << "echo:p" << false << "[false,false]";
}

void PageQueries::persistentStaysRegistered()
{
    QFETCH(QString, request);
    QFETCH(bool, persistent);
    QFETCH(QString, cancels);
    const PageLog page = f.mainLog();
    page.js(QStringLiteral("window.id = ClientRequest({request: %1, persistent: %2, "
                           "onSuccess: function (t) { log.push(['ok', 'p', t]); }, "
                           "onFailure: function (c, t) { log.push(['fail', 'p', c, t]); }})")
                .arg(LoggingPage::literal(request), persistent ? "true" : "false"));
    QVERIFY(page.waitForEntries(1));
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 2); // one answer, then the round trip
    QCOMPARE(page.js("JSON.stringify([cefQueryCancel(id), cefQueryCancel(id)])").toString(), cancels);
}

void PageQueries::dialogsWaitForTheEventLoop_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // the cancelled dialog's answer; empty: none
    QTest::newRow("OpenMP3Ex") << R"({"FuncName":"OpenMP3Ex"})" << "[]";
    QTest::newRow("LoadProfile") << R"({"FuncName":"LoadProfile"})" << "";
    QTest::newRow("SaveCommand") << R"({"FuncName":"SaveCommand","CommandString":"{}"})" << "";
}

void PageQueries::dialogsWaitForTheEventLoop()
{
    // A modal dialog runs an event loop of its own; inside the page's call
    // to the native side that loop would hold up the engine (measured: every
    // page stops until the dialog closes). The real dispatcher runs these
    // functions from the event loop instead, after the page's call returned.
    QFETCH(QString, request);
    QFETCH(QString, reply);
    f.window()->setQueryHandler({});
    RecordingDialogs dialogs(f.mainPage());
    f.window()->dispatcher().setFileDialogs(&dialogs);
    const PageLog page = f.mainLog();
    page.ask(request);
    const QString marker = QStringLiteral(R"({"FuncName":"IsFirstStart"})");
    QVERIFY(page.roundTrip(marker));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.opened, 1, kWaitMs);
    f.window()->dispatcher().setFileDialogs(nullptr);
    f.installTestHandler();
    QCOMPARE(dialogs.openedInPageCall, 0);
    if (reply.isEmpty()) {
        QVERIFY(page.entriesFor(request).isEmpty()); // a cancelled dialog gives no answer
    } else {
        QVERIFY(page.waitForAnswer(request));
        QCOMPARE(page.entriesFor(request).at(0).toArray(), (QJsonArray{"ok", request, reply}));
    }
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    PageQueries test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_queries.moc"

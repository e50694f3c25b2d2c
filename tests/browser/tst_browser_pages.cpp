// The browser host with real pages: the query channel, page events, the
// window requests, pop-up routing, foreign pages and the main window.
#include "tests/support/PageServer.h"
#include "tests/support/TestProgram.h"

#include "client/Application.h"
#include "client/PopWidget.h"
#include "client/SystemTray.h"
#include "client/Window.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/PageBridge.h"
#include "client/browser/QCefWebView.h"
#include "client/startup.h"
#include "platform/DeviceNoticeSource.h"

#include <QAction>
#include <QMenu>
#include "client/browser/BrowserView.h"
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include "tests/support/PageScript.h"

#include <QtTest>

namespace {

// Every test page: records answers and events in window.log.
const char kPage[] = R"(<!doctype html><html><body><script>
window.log = [];
window.ask = function (request) {
    return ClientRequest({request: request, persistent: false,
        onSuccess: function (text) { log.push(['ok', request, text]); },
        onFailure: function (code, text) { log.push(['fail', request, code, text]); }});
};
window.listen = function (name, tag) {
    return setMessageCallback(name, function (args) { log.push([tag || name, args]); return true; });
};
</script></body></html>)";

// Every wait in this test uses this one limit, in milliseconds: signal spies, qWaitFor polls, page
// scripts and the QTRY macros, so any single step may take up to 20 seconds before it counts as
// failed.
constexpr int kWaitMs = 20000;

// Runs `work` on a thread of its own and waits for it. (A pool task that
// has not started yet may be run by the waiting thread itself.)
template <typename Work>
void runOnWorker(Work work)
{
    // wait() blocks the calling thread without running its event loop, so anything the work posts
    // to the GUI thread runs only after this function returns, which mainWindowSetFromWorkerLater
    // relies on.
    QThread *worker = QThread::create(std::move(work));
    worker->start();
    worker->wait();
    // The object is deleted only after wait() has returned, when the thread has already finished.
    delete worker;
}

// One query that reached the test handler: its text, and the callback kept so that a test can
// answer it later, from any thread, or never.
struct Query {
    QString request;
    QueryCallbackPtr callback;
};

} // namespace

// Qt Test runs these private slots in declaration order, with initTestCase once and init before
// every test and data row; all tests share the program's single main window and its view.
class BrowserPages : public QObject
{
    Q_OBJECT
public:
    // Both servers are owned by main and outlive the test object; only the content server's origin
    // is allowed to use the bridge there.
    BrowserPages(PageServer &content, PageServer &foreign) : m_content(content), m_foreign(foreign) {}

private slots:
    // Installs the test query handler once; it stays for every test, except that
    // openAndCloseViewThroughDispatcher removes it and installs it again at its end.
    void initTestCase();
    // Gives each test a freshly loaded main.html with an empty log, no recorded queries and the
    // main view as listener.
    void init();

    // Rows pair a request with the exact compact JSON that the page log must hold afterwards.
    void answers_data();
    void answers();
    void pendingUntilAnswered();
    void cancelledQueryIgnoresAnswer();
    void answeredOnce();
    void answerFromWorkerThread();
    void navigationDropsPendingQueries();
    // Rows are malformed ClientRequest calls, each of which must throw a TypeError in the page.
    void badQueriesRefused_data();
    void badQueriesRefused();
    void queryIds();

    void firstRegistrationWins();
    void registrationRules();
    void onlyKnownEventsDelivered();
    void eventArguments();
    void hotKeyOnlyToQuickSet();
    void eventsFromWorkerThread();
    void reloadReregisters();
    void eventAtLoadEndArrives();
    void navigatedPageReceivesOnce();
    void sharedAddressUntilReload();

    void moveWindowMoves();
    void moveWindowBadValuesPending_data();
    void moveWindowBadValuesPending();
    void moveWindowMovesCurrentPopup();
    void minimiseToggles();
    void popupQueryReachesMainWindow();
    void openAndCloseViewThroughDispatcher();
    void mainWindowSetFromWorkerLater();
    void zoomSetOnceOnFirstNavigation();
    void emptyUrlOpensBlank();
    void noBrowserBeforePositiveSize();

    // Rows are addresses outside the bridge origin that still carry the test page script.
    void foreignPageGetsNothing_data();
    void foreignPageGetsNothing();
    void foreignPageCannotUseChannel();
    void subFrameHasNoChannel();

    void devicesChangedPerNotice();
    void windowSizeFollowsScale();
    void closeHides();
    void trayOpenShows();

private:
    // The main window started by main before the tests run.
    Window *window() const { return mainWindow(); }
    // The page is read through the view on each call, so a test always reaches the browser that
    // the view currently owns.
    BrowserPage *mainPage() const { return window()->view()->ownBrowser(); }
    // True only if the load finished successfully, the client handler recorded the address and,
    // for a bridge origin, one round trip was answered.
    bool loadInto(QCefWebView *view, const QUrl &url);
    // Returns the script's value, or waits up to kWaitMs for it.
    QVariant js(QWebEnginePage *page, const QString &script);
    // Any parse failure yields an empty array, so a page without a log reads as zero entries.
    QJsonArray log(QWebEnginePage *page);
    // Counts at least, not exactly: callers compare the exact size themselves afterwards.
    bool waitForLog(QWebEnginePage *page, int entries);
    // Sends one more query and waits for its answer, so that everything
    // the page sent before has been served.
    bool roundTrip(QWebEnginePage *page);
    // Answers "echo:" and "fail:" queries and records the others.
    void installTestHandler();

    // Serves pages from the origin allowed to use the bridge.
    PageServer &m_content;
    // Serves the same page script from an origin that must get no bridge.
    PageServer &m_foreign;
    // Every query the test handler saw except round-trip markers, in arrival order; cleared by
    // init.
    QList<Query> m_queries;
    // Never reset, so each round trip across all tests and reloads gets its own marker:
    // echo:marker1, echo:marker2 and so on.
    int m_marker = 0;
};

bool BrowserPages::loadInto(QCefWebView *view, const QUrl &url)
{
    // Taken before the load so the spy watches the browser page the view already owns.
    BrowserPage *page = view->ownBrowser();
    // The spy is attached before load() so a fast finish is not missed.
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    view->load(url);
    // The first argument of loadFinished is the ok flag; a failed load returns false here even
    // though the signal arrived.
    if (!finished.wait(kWaitMs) || !finished.last().at(0).toBool())
        return false;
    // The page is recorded and its channel attached once a query returns.
    return QTest::qWaitFor([&] { return appClientHandler->recordedUrls().contains(url.toString()); }, kWaitMs)
        && (!appClientHandler->isBridgeOrigin(url) || roundTrip(page));
}

QVariant BrowserPages::js(QWebEnginePage *page, const QString &script)
{
    return runPageScript(page, script, kWaitMs);
}

QJsonArray BrowserPages::log(QWebEnginePage *page)
{
    // The log goes through JSON.stringify and back, so nested page arrays arrive as nested
    // QJsonArrays, for example ["ok","echo:hello","hello"].
    return QJsonDocument::fromJson(js(page, "JSON.stringify(log)").toString().toUtf8()).array();
}

bool BrowserPages::waitForLog(QWebEnginePage *page, int entries)
{
    // qWaitFor processes events between polls, so answers and events can reach the page while this
    // waits.
    return QTest::qWaitFor([&] { return log(page).size() >= entries; }, kWaitMs);
}

bool BrowserPages::roundTrip(QWebEnginePage *page)
{
    // For example "echo:marker3": the handler answers "marker3" and, because of the echo:marker
    // prefix, does not record it in m_queries.
    const QString marker = QStringLiteral("echo:marker%1").arg(++m_marker);
    // The answer lands in the log as ['ok', 'echo:marker3', 'marker3'].
    js(page, QStringLiteral("ask('%1')").arg(marker));
    // Only index 1, the request of an ok or fail entry, is compared, so event entries never match
    // a marker.
    return QTest::qWaitFor([&] {
        const QJsonArray entries = log(page);
        for (const auto &entry : entries)
            if (entry.toArray().at(1).toString() == marker)
                return true;
        return false;
    }, kWaitMs);
}

void BrowserPages::installTestHandler()
{
    // The window hands each query from the current listener's page to this handler; the first five
    // characters are dropped from the answer, so "echo:hello" is answered "hello" and "fail:no
    // device" fails with code 0 and "no device".
    window()->setQueryHandler([this](const QString &request, QueryCallbackPtr callback) {
        if (request.startsWith("echo:"))
            callback->Success(request.mid(5));
        else if (request.startsWith("fail:"))
            callback->Failure(0, request.mid(5));
        // Requests with any other prefix, such as hold:, are recorded but left unanswered so tests
        // can answer them later; answered echo and fail queries are recorded too, so tests can
        // count them.
        if (!request.startsWith("echo:marker"))
            m_queries.append({request, callback});
    });
}

void BrowserPages::initTestCase()
{
    // main only runs the tests once startMainWindow has succeeded.
    QVERIFY(window());
    installTestHandler();
    // Gives this path the test page script explicitly; hotKeyOnlyToQuickSet loads it.
    m_content.setPage("/quick_set.html", kPage);
    // The first load of main.html also proves the channel by a round trip.
    QVERIFY(loadInto(window()->view(), m_content.url("/main.html")));
}

void BrowserPages::init()
{
    // Leaves queries kept by an earlier test out of this test's counts.
    m_queries.clear();
    // Some tests make a pop-up or another view the listener; queries from the main page must reach
    // the main view again.
    appClientHandler->setCurrentListener(window()->view());
    // A reload drops the previous test's page state and message registrations, as
    // reloadReregisters shows.
    QVERIFY(loadInto(window()->view(), m_content.url("/main.html")));
    // Removes the load's round-trip entry so each test starts with an empty log.
    js(mainPage(), "log.length = 0");
}

// ---- query channel ----------------------------------------------------------

void BrowserPages::answers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("entry");
    // The handler drops "echo:" and answers the rest, giving the entry ['ok', request, 'hello'].
    QTest::newRow("success") << "echo:hello" << R"([["ok","echo:hello","hello"]])";
    QTest::newRow("success, empty") << "echo:" << R"([["ok","echo:",""]])";
    // A failure entry carries the code as a number: ['fail', request, 0, text].
    QTest::newRow("failure with code 0") << "fail:no device" << R"([["fail","fail:no device",0,"no device"]])";
    // Non-ASCII text must come back unchanged in both the request and the answer.
    QTest::newRow("unicode") << "echo:\u00e4\u4e2d" << "[[\"ok\",\"echo:\u00e4\u4e2d\",\"\u00e4\u4e2d\"]]";
}

void BrowserPages::answers()
{
    QFETCH(QString, request);
    QFETCH(QString, entry);
    // The request becomes a JavaScript string literal by encoding a one-element JSON array
    // compactly and cutting off the brackets: ["echo:hello"] gives "echo:hello" in quotes, with
    // escapes handled by JSON; ask returns the query id.
    const QVariant id = js(mainPage(), QStringLiteral("ask(%1)").arg(QString::fromUtf8(QJsonDocument(QJsonArray{request}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    QVERIFY(id.toInt() > 0);
    QVERIFY(waitForLog(mainPage(), 1));
    // Compares the whole log, so any extra entry fails the row.
    QCOMPARE(QJsonDocument(log(mainPage())).toJson(QJsonDocument::Compact), entry.toUtf8());
    // Exactly one query, since markers are never recorded.
    QCOMPARE(m_queries.size(), 1);
    QCOMPARE(m_queries.first().request, request);
}

void BrowserPages::pendingUntilAnswered()
{
    // hold: is neither echo nor fail, so the handler keeps it unanswered.
    js(mainPage(), "ask('hold:1')");
    // Once the marker is answered, the hold query has reached the handler.
    QVERIFY(roundTrip(mainPage()));
    QCOMPARE(m_queries.size(), 1);
    QCOMPARE(log(mainPage()).size(), 1); // only the round trip's answer
    // The bridge still counts the unanswered hold query; the answered marker is gone.
    QCOMPARE(mainPage()->bridge()->pendingCount(), 1);
    m_queries.first().callback->Success("late");
    QVERIFY(waitForLog(mainPage(), 2));
    // Entry 0 is the round trip's answer, so the late answer is second.
    QCOMPARE(log(mainPage()).at(1).toArray(), (QJsonArray{"ok", "hold:1", "late"}));
    QCOMPARE(mainPage()->bridge()->pendingCount(), 0);
}

void BrowserPages::cancelledQueryIgnoresAnswer()
{
    // The id that ask returns is the one cefQueryCancel takes.
    const int id = js(mainPage(), "ask('hold:2')").toInt();
    QVERIFY(roundTrip(mainPage()));
    js(mainPage(), QStringLiteral("cefQueryCancel(%1)").arg(id));
    // Cancelling is awaited until the bridge no longer counts the query, before the old callback
    // is used.
    QVERIFY(QTest::qWaitFor([&] { return mainPage()->bridge()->pendingCount() == 0; }, kWaitMs));
    // This answer must not reach the page.
    m_queries.first().callback->Success("after cancel");
    QVERIFY(roundTrip(mainPage()));
    const QJsonArray entries = log(mainPage());
    QCOMPARE(entries.size(), 2); // the two round trips only
}

void BrowserPages::answeredOnce()
{
    js(mainPage(), "ask('hold:3')");
    QVERIFY(roundTrip(mainPage()));
    // The first answer is a failure; the success that follows must be dropped.
    m_queries.first().callback->Failure(0, "first");
    m_queries.first().callback->Success("second");
    QVERIFY(roundTrip(mainPage()));
    const QJsonArray entries = log(mainPage());
    // Round trip, the failure, and the second round trip; no entry for the success.
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(1).toArray(), (QJsonArray{"fail", "hold:3", 0, "first"}));
}

void BrowserPages::answerFromWorkerThread()
{
    js(mainPage(), "ask('hold:4')");
    QVERIFY(roundTrip(mainPage()));
    QueryCallbackPtr callback = m_queries.first().callback;
    // The lambda holds its own copy of the callback pointer, so the answer is given from the
    // worker thread.
    runOnWorker([callback] { callback->Success("from worker"); });
    QVERIFY(waitForLog(mainPage(), 2));
    QCOMPARE(log(mainPage()).at(1).toArray(), (QJsonArray{"ok", "hold:4", "from worker"}));
}

void BrowserPages::navigationDropsPendingQueries()
{
    js(mainPage(), "ask('hold:5')");
    QVERIFY(roundTrip(mainPage()));
    // Navigating the same view to other.html must drop the pending hold query.
    QVERIFY(loadInto(window()->view(), m_content.url("/other.html")));
    QCOMPARE(mainPage()->bridge()->pendingCount(), 0);
    // The page is recorded under its new address only.
    QVERIFY(!appClientHandler->recordedUrls().contains(m_content.url("/main.html").toString()));
    // An answer for the page that was navigated away from must not reach the new one.
    m_queries.first().callback->Success("for the old page");
    QVERIFY(roundTrip(mainPage()));
    const QJsonArray entries = log(mainPage());
    QCOMPARE(entries.size(), 2); // the load's round trip and this one
    // Index 2 is the answer text; round-trip answers are markerN, never this text.
    for (const auto &entry : entries)
        QVERIFY(entry.toArray().at(2).toString() != QLatin1String("for the old page"));
}

// ---- page events ------------------------------------------------------------

void BrowserPages::badQueriesRefused_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("no argument") << "ClientRequest()";
    QTest::newRow("null") << "ClientRequest(null)";
    QTest::newRow("text instead of an object") << "ClientRequest('echo:x')";
    QTest::newRow("no request") << "ClientRequest({onSuccess: function () {}})";
    QTest::newRow("request is a number") << "ClientRequest({request: 5})";
    QTest::newRow("two arguments") << "ClientRequest({request: 'echo:x'}, {})";
}

void BrowserPages::badQueriesRefused()
{
    QFETCH(QString, call);
    // The call is wrapped so the page returns either 'accepted' or the name of what was thrown,
    // letting the comparison show which.
    const QString script = QStringLiteral("(function () { try { %1; return 'accepted'; } catch (e) { return e.name; } })()");
    QCOMPARE(js(mainPage(), script.arg(call)).toString(), QStringLiteral("TypeError"));
    // Any call that got through despite throwing would have been recorded by the time the marker
    // is answered.
    QVERIFY(roundTrip(mainPage()));
    QVERIFY(m_queries.isEmpty());
}

void BrowserPages::queryIds()
{
    // Every query gets an id of its own; cancelling an unknown one is harmless.
    const QJsonArray ids = QJsonDocument::fromJson(
        js(mainPage(), "JSON.stringify([ask('echo:a'), ask('echo:b'), typeof cefQueryCancel(12345)])").toString().toUtf8()).array();
    QCOMPARE(ids.size(), 3);
    // Query ids arrive as JSON numbers, which QJsonValue holds as doubles.
    QVERIFY(ids.at(0).isDouble() && ids.at(1).isDouble());
    QVERIFY(ids.at(0).toDouble() > 0 && ids.at(0).toDouble() != ids.at(1).toDouble());
    // cancelQuery on an id never issued returns nothing and throws nothing.
    QCOMPARE(ids.at(2).toString(), QStringLiteral("undefined"));
    // Waits for both echo answers, so they arrive within this test.
    QVERIFY(waitForLog(mainPage(), 2));
}

void BrowserPages::firstRegistrationWins()
{
    // Two registrations for the same event name, tagged 'first' and 'second'.
    js(mainPage(), "listen('DevicesChanged', 'first'); listen('DevicesChanged', 'second')");
    // DevicesChanged carries one argument, 0, as the expected entry [0] shows.
    appClientHandler->SendDevicesChanged();
    QVERIFY(waitForLog(mainPage(), 1));
    QVERIFY(roundTrip(mainPage()));
    const QJsonArray entries = log(mainPage());
    // The event once, tagged 'first', and the round trip.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).toArray(), (QJsonArray{"first", QJsonArray{0}}));
}

void BrowserPages::registrationRules()
{
    // A callback that is not a function is not registered, and the call returns nothing.
    QCOMPARE(js(mainPage(), "typeof setMessageCallback('OnDeviceData', 5)").toString(), QStringLiteral("undefined"));
    // An extra argument makes the registration invalid as well.
    QCOMPARE(js(mainPage(), "typeof setMessageCallback('OnDeviceData', function(){}, 1)").toString(),
             QStringLiteral("undefined"));
    // A valid registration also returns nothing, so only delivery tells them apart.
    QCOMPARE(js(mainPage(), "typeof listen('OnDeviceData')").toString(), QStringLiteral("undefined"));
    appClientHandler->SendOnDeviceData("data");
    QVERIFY(waitForLog(mainPage(), 1));
    // Only the valid registration, made last, receives the event.
    QCOMPARE(log(mainPage()).at(0).toArray(), (QJsonArray{"OnDeviceData", QJsonArray{"data"}}));
}

void BrowserPages::onlyKnownEventsDelivered()
{
    js(mainPage(), "listen('NotAnEvent'); listen('OnBrowserMsg'); listen('RefreshUpdateState')");
    // An unknown name sent through the client handler must not be delivered.
    appClientHandler->sendPageEvent("NotAnEvent", {1});
    // An unknown name sent straight through the page's bridge must not be delivered either.
    mainPage()->bridge()->sendEvent("NotAnEvent", QJsonArray{2});
    appClientHandler->SendRefreshUpdateState("50");
    QVERIFY(waitForLog(mainPage(), 1));
    QVERIFY(roundTrip(mainPage()));
    const QJsonArray entries = log(mainPage());
    QCOMPARE(entries.size(), 2);
    // Only RefreshUpdateState arrives; OnBrowserMsg was registered but never sent.
    QCOMPARE(entries.at(0).toArray(), (QJsonArray{"RefreshUpdateState", QJsonArray{"50"}}));
}

void BrowserPages::eventArguments()
{
    js(mainPage(), "listen('RefreshDownState'); listen('OnRGBMusicData')");
    // Two numbers and a path arrive as one argument array in the same order.
    appClientHandler->SendRefreshDownState(2048, 1024, "/opt/update/fw.bin");
    // Nested lists become nested arrays, while the map and the byte array arrive as null and the
    // bool stays false, as the expected entry shows.
    appClientHandler->sendPageEvent("OnRGBMusicData",
                                    {QVariantList{1, QVariantList{2.5, "x"}}, QVariantMap{{"k", 1}}, QByteArray("b"), false});
    QVERIFY(waitForLog(mainPage(), 2));
    const QJsonArray entries = log(mainPage());
    QCOMPARE(entries.at(0).toArray(), (QJsonArray{"RefreshDownState", QJsonArray{2048, 1024, "/opt/update/fw.bin"}}));
    QCOMPARE(entries.at(1).toArray(),
             (QJsonArray{"OnRGBMusicData", QJsonArray{QJsonArray{1, QJsonArray{2.5, "x"}}, QJsonValue(), QJsonValue(), false}}));
}

void BrowserPages::hotKeyOnlyToQuickSet()
{
    QCefWebView quick(nullptr, 1);
    // A view gets its browser only at a positive size, as noBrowserBeforePositiveSize shows.
    quick.resize(300, 200);
    quick.load(m_content.url("/quick_set.html"));
    // Waits until the browser exists and its address is recorded, so the page can receive events.
    QVERIFY(QTest::qWaitFor([&] { return quick.ownBrowser() && appClientHandler->recordedUrls().contains(m_content.url("/quick_set.html").toString()); }, kWaitMs));
    QCefWebView capitals(nullptr, 1);
    capitals.resize(300, 200);
    // The same path with different letter case, which must not count as the quick-set page.
    capitals.load(m_content.url("/Quick_Set.html"));
    QVERIFY(QTest::qWaitFor([&] { return capitals.ownBrowser() && appClientHandler->recordedUrls().contains(m_content.url("/Quick_Set.html").toString()); }, kWaitMs));
    for (QWebEnginePage *page : {static_cast<QWebEnginePage *>(mainPage()), static_cast<QWebEnginePage *>(quick.ownBrowser()),
                                 static_cast<QWebEnginePage *>(capitals.ownBrowser())})
        js(page, "listen('HotKeyMsg')");
    // Sent once while three pages have registered for HotKeyMsg.
    appClientHandler->SendHotKeyMsg("F5");
    QVERIFY(waitForLog(quick.ownBrowser(), 1));
    // Only the page at the exact lower-case quick_set.html address receives it.
    QCOMPARE(log(quick.ownBrowser()).at(0).toArray(), (QJsonArray{"HotKeyMsg", QJsonArray{"F5"}}));
    QVERIFY(roundTrip(mainPage()));
    QVERIFY(roundTrip(capitals.ownBrowser()));
    // One entry each: only the round trip.
    QCOMPARE(log(mainPage()).size(), 1);
    QCOMPARE(log(capitals.ownBrowser()).size(), 1);
}

void BrowserPages::eventsFromWorkerThread()
{
    js(mainPage(), "listen('OnNotifySaveXml')");
    // Three events are sent from a thread that is not the GUI thread.
    QThread *worker = QThread::create([] {
        for (int i = 0; i < 3; ++i)
            appClientHandler->SendOnNotifySaveXml(QStringLiteral("<configuration n=\"%1\"/>").arg(i));
    });
    worker->start();
    // The wait is bounded so a stuck send fails the test instead of hanging it.
    QVERIFY(worker->wait(kWaitMs));
    delete worker;
    QVERIFY(waitForLog(mainPage(), 3));
    const QJsonArray entries = log(mainPage());
    // The third entry carries n=2, the last one sent.
    QCOMPARE(entries.at(2).toArray(), (QJsonArray{"OnNotifySaveXml", QJsonArray{"<configuration n=\"2\"/>"}}));
}

void BrowserPages::reloadReregisters()
{
    js(mainPage(), "listen('DevicesChanged', 'before')");
    // A reload of the same address drops the 'before' registration.
    QVERIFY(loadInto(window()->view(), m_content.url("/main.html"))); // a reload of the same address
    js(mainPage(), "listen('DevicesChanged', 'after')");
    appClientHandler->SendDevicesChanged();
    QVERIFY(waitForLog(mainPage(), 2)); // the round trip of the load and the event
    QVERIFY(roundTrip(mainPage()));
    const QJsonArray entries = log(mainPage());
    QCOMPARE(entries.size(), 3); // received once, by the new registration
    // Entry 0 is the load's round trip, so the event is at index 1, tagged 'after'.
    QCOMPARE(entries.at(1).toArray(), (QJsonArray{"after", QJsonArray{0}}));
}

void BrowserPages::eventAtLoadEndArrives()
{
    // The page registers its listener while it is parsed, before any load ends.
    m_content.setPage("/early.html", QByteArray(kPage) + "<script>listen('DevicesChanged');</script>");
    QCefWebView view(nullptr, 1);
    view.resize(200, 100);
    // An empty address gives the view its browser on about:blank, so ownBrowser is set before the
    // real load and the handler can be connected.
    view.load(QUrl());
    BrowserPage *page = view.ownBrowser();
    // Sent the moment the load ends, possibly before the page's channel is up.
    connect(page, &QWebEnginePage::loadFinished, this, [] { appClientHandler->SendDevicesChanged(); });
    view.load(m_content.url("/early.html"));
    // The event sent at load end must still reach the page.
    QVERIFY(waitForLog(page, 1));
    QCOMPARE(log(page).at(0).toArray(), (QJsonArray{"DevicesChanged", QJsonArray{0}}));
}

// ---- window requests --------------------------------------------------------

void BrowserPages::navigatedPageReceivesOnce()
{
    // main.html -> other.html in the same page: recorded under its latest
    // address only, so each event arrives once.
    QVERIFY(loadInto(window()->view(), m_content.url("/other.html")));
    // After same-page navigation the new address is recorded.
    QVERIFY(appClientHandler->recordedUrls().contains(m_content.url("/other.html").toString()));
    // The old address is no longer recorded.
    QVERIFY(!appClientHandler->recordedUrls().contains(m_content.url("/main.html").toString()));
    // Clears the load's round-trip entry before registering.
    js(mainPage(), "log.length = 0; listen('DevicesChanged')");
    appClientHandler->SendDevicesChanged();
    QVERIFY(waitForLog(mainPage(), 1));
    QVERIFY(roundTrip(mainPage()));
    QCOMPARE(log(mainPage()).size(), 2); // the event once, then the round trip
}

void BrowserPages::sharedAddressUntilReload()
{
    // The page frame map holds one page per address: a second browser that
    // navigates to the main page's address takes the entry over, and when it
    // closes the entry goes, so the main page hears nothing until it loads
    // again.
    js(mainPage(), "listen('DevicesChanged')");
    {
        // A second view on the same address as the main page.
        QCefWebView other(nullptr, 1);
        other.resize(100, 100);
        other.load(m_content.url("/main.html"));
        QSignalSpy loaded(other.ownBrowser(), &QWebEnginePage::loadFinished);
        QVERIFY(loaded.wait(kWaitMs));
        // The other page's channel is up and has taken over the address entry.
        QVERIFY(roundTrip(other.ownBrowser()));
    }
    // The listener is set back to the main view before events are sent, since the other view may
    // have taken it.
    appClientHandler->setCurrentListener(window()->view());
    // The entry left with the other view's browser when that view was destroyed at the end of the
    // block.
    QVERIFY(!appClientHandler->recordedUrls().contains(m_content.url("/main.html").toString()));
    appClientHandler->SendDevicesChanged();
    QVERIFY(roundTrip(mainPage()));
    QCOMPARE(log(mainPage()).size(), 1); // only the round trip

    // Loading again records the main page under the address once more.
    QVERIFY(loadInto(window()->view(), m_content.url("/main.html")));
    js(mainPage(), "log.length = 0; listen('DevicesChanged')");
    appClientHandler->SendDevicesChanged();
    QVERIFY(waitForLog(mainPage(), 1));
    QCOMPARE(log(mainPage()).at(0).toArray(), (QJsonArray{"DevicesChanged", QJsonArray{0}}));
}

void BrowserPages::moveWindowMoves()
{
    const QPoint before = window()->pos();
    // Four values after the name: the window moves by 5 and -3, and the query is answered with
    // empty text.
    js(mainPage(), "ask('MoveWindow:5,-3,0,0')");
    QVERIFY(waitForLog(mainPage(), 1));
    QCOMPARE(log(mainPage()).at(0).toArray(), (QJsonArray{"ok", "MoveWindow:5,-3,0,0", ""}));
    // The move is polled because it may take effect after the answer.
    QTRY_COMPARE_WITH_TIMEOUT(window()->pos(), before + QPoint(5, -3), kWaitMs);
    QVERIFY(m_queries.isEmpty()); // never reaches the window's handler
}

void BrowserPages::moveWindowBadValuesPending_data()
{
    QTest::addColumn<QString>("request");
    // Row names describe what follows "MoveWindow"; none of these gives four values, and none may
    // move the window.
    QTest::newRow("two values") << "MoveWindow(5,-3)";
    QTest::newRow("nothing") << "MoveWindow";
    QTest::newRow("one character") << "MoveWindow:";
    QTest::newRow("five values") << "MoveWindow:1,2,3,4,5";
}

void BrowserPages::moveWindowBadValuesPending()
{
    QFETCH(QString, request);
    const QPoint before = window()->pos();
    js(mainPage(), QStringLiteral("ask('%1')").arg(request));
    // After the round trip the bad request has been handled and left pending.
    QVERIFY(roundTrip(mainPage()));
    QCOMPARE(log(mainPage()).size(), 1);
    // Unanswered but still counted by the bridge.
    QCOMPARE(mainPage()->bridge()->pendingCount(), 1);
    // Bad MoveWindow requests are not forwarded to the test handler either.
    QVERIFY(m_queries.isEmpty());
    QCOMPARE(window()->pos(), before);
}

void BrowserPages::moveWindowMovesCurrentPopup()
{
    // The pop-up loads popup.html at 200 by 150 as a child of the main window.
    auto *popup = new PopWidget(m_content.url("/popup.html").toString(), 200, 150, window());
    popup->move(100, 100);
    popup->show();
    // MoveWindow moves the current pop-up rather than the main window.
    window()->setCurrentPopup(popup);
    const QPoint mainBefore = window()->pos();
    // Blanks separate the values here: 100+7 and 100+9 gives 107, 109.
    js(mainPage(), "ask('MoveWindow 7 9 0 0')");
    QVERIFY(waitForLog(mainPage(), 1));
    QTRY_COMPARE_WITH_TIMEOUT(popup->pos(), QPoint(107, 109), kWaitMs);
    QCOMPARE(window()->pos(), mainBefore);
    // Deleting the pop-up also clears the main window's current pop-up.
    delete popup;
    QVERIFY(!window()->currentPopup());
}

void BrowserPages::minimiseToggles()
{
    // Starts from a normal window, so the first request minimises it.
    window()->showNormal();
    // The compact JSON text with no blanks is handled as the minimise toggle.
    js(mainPage(), "ask('{\"FuncName\":\"MinisizeWindow\"}')");
    QTRY_VERIFY_WITH_TIMEOUT(window()->isMinimized(), kWaitMs);
    js(mainPage(), "ask('{\"FuncName\":\"MinisizeWindow\"}')");
    // The same request restores the window.
    QTRY_VERIFY_WITH_TIMEOUT(!window()->isMinimized(), kWaitMs);
    QVERIFY(roundTrip(mainPage()));
    QCOMPARE(log(mainPage()).size(), 1); // never answered
    QVERIFY(m_queries.isEmpty());
    // Written with a blank it is an ordinary query for the dispatcher.
    js(mainPage(), "ask('{\"FuncName\": \"MinisizeWindow\"}')");
    QVERIFY(roundTrip(mainPage()));
    QCOMPARE(m_queries.size(), 1);
    QVERIFY(!window()->isMinimized());
}

void BrowserPages::popupQueryReachesMainWindow()
{
    // Counted first, since earlier tests may leave other browsers around.
    const int browsersBefore = appClientHandler->browsers().size();
    PopWidget *popup = new PopWidget(m_content.url("/popup.html").toString(), 300, 200, window());
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    BrowserPage *page = popup->view()->ownBrowser();
    QVERIFY(page);
    // The pop-up's browser joins the browser list and leaves it with its view.
    QCOMPARE(appClientHandler->browsers().size(), browsersBefore + 1);
    QVERIFY(appClientHandler->browsers().contains(page));
    QVERIFY(page != appClientHandler->GetBrowser()); // the first browser stays the main view's
    QVERIFY(QTest::qWaitFor([&] { return appClientHandler->recordedUrls().contains(m_content.url("/popup.html").toString()); }, kWaitMs));
    // Activation makes the pop-up's view the listener and the active pop-up.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(popup, &activate);
    // The pop-up's own view becomes the listener.
    QCOMPARE(appClientHandler->currentListener(), static_cast<ClientHandler::Listener *>(popup->view()));
    QCOMPARE(window()->activePopup(), popup);
    // The pop-up's query reaches the handler installed on the main window.
    js(page, "ask('echo:from popup')");
    QVERIFY(waitForLog(page, 1));
    QCOMPARE(m_queries.size(), 1);
    QCOMPARE(m_queries.first().request, QStringLiteral("echo:from popup"));
    // While the pop-up is active, it is what GetMainWindow returns.
    QCOMPARE(appClientHandler->GetMainWindow(), popup);
    // Activating the main window gives the queries back to the main view.
    QCoreApplication::sendEvent(window(), &activate);
    QCOMPARE(appClientHandler->currentListener(), static_cast<ClientHandler::Listener *>(window()->view()));
    // Deleting the pop-up leaves some listener set and removes its browser from the list.
    delete popup;
    QVERIFY(appClientHandler->currentListener());
    QCOMPARE(appClientHandler->browsers().size(), browsersBefore);
}

void BrowserPages::openAndCloseViewThroughDispatcher()
{
    // The real dispatcher answers here, not the test handler.
    window()->setQueryHandler({});
    // OpenView pages are placed under this host and path; popupFor finds a pop-up by the exact
    // address it was opened with.
    const QString base = QStringLiteral("http://") + QStringLiteral(TAVRO_CONTENT_HOST) + QStringLiteral("/local/Tavro/");
    const auto openView = [&](const QString &url) {
        // Width and height are sent as strings inside the JSON.
        js(mainPage(), QStringLiteral(R"(ask('{"FuncName":"OpenView","Url":"%1","Width":"200","Height":"150"}'))").arg(url));
        return QTest::qWaitFor([&] { return window()->popupFor(url) != nullptr; }, kWaitMs);
    };
    const QString first = base + QStringLiteral("first.html"), second = base + QStringLiteral("second.html");
    QVERIFY(openView(first));
    // QPointer becomes null once the pop-up is deleted, which the closing check relies on.
    QPointer<PopWidget> firstPopup = window()->popupFor(first);
    // A newly opened view becomes both the listener and the main window.
    QCOMPARE(appClientHandler->currentListener(), static_cast<ClientHandler::Listener *>(firstPopup->view()));
    QCOMPARE(appClientHandler->GetMainWindow(), firstPopup.data());

    // A query handed to the pop-up's view is answered by the main window.
    js(mainPage(), R"(ask('{"FuncName":"GetMonitorStatus"}'))");
    QVERIFY(waitForLog(mainPage(), 1));
    // Index 2 is the answer text of the GetMonitorStatus query.
    QCOMPARE(log(mainPage()).at(0).toArray().at(2).toString(), QStringLiteral("off"));

    QVERIFY(openView(second));
    QPointer<PopWidget> secondPopup = window()->popupFor(second);
    // The view opened last is the current pop-up.
    QCOMPARE(window()->currentPopup(), secondPopup.data());
    // The first one is activated: "CloseView" closes it and the current one.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(firstPopup, &activate);
    QCOMPARE(window()->activePopup(), firstPopup.data());
    js(mainPage(), R"(ask('{"FuncName":"CloseView"}'))");
    // Both pop-ups go, the activated one and the current one.
    QTRY_VERIFY_WITH_TIMEOUT(firstPopup.isNull() && secondPopup.isNull(), kWaitMs);
    QCOMPARE(appClientHandler->currentListener(), static_cast<ClientHandler::Listener *>(window()->view()));
    QCOMPARE(appClientHandler->GetMainWindow(), window());
    QVERIFY(!window()->currentPopup());
    // Closing views must not request the program to quit.
    QVERIFY(!isQuitRequested());

    // Queries go back to the main view; "CloseView" itself was not answered.
    js(mainPage(), R"(ask('{"FuncName":"GetMonitorStatus"}'))");
    QVERIFY(waitForLog(mainPage(), 2));
    const QJsonArray entries = log(mainPage());
    QCOMPARE(entries.size(), 2);
    // Entry 0 is the first GetMonitorStatus answer, entry 1 this one; CloseView left none.
    QCOMPARE(entries.at(1).toArray().at(1).toString(), QStringLiteral(R"({"FuncName":"GetMonitorStatus"})"));
    // Puts the test handler back for the tests that follow.
    installTestHandler();
}

void BrowserPages::mainWindowSetFromWorkerLater()
{
    QWidget other;
    // Sets a known starting value.
    appClientHandler->SetMainWindow(window());
    QWidget *target = &other;
    // runOnWorker blocks the GUI thread without processing events, so a change queued to the GUI
    // thread cannot be applied yet.
    runOnWorker([target] { appClientHandler->SetMainWindow(target); });
    QCOMPARE(appClientHandler->GetMainWindow(), window()); // not yet: queued to the GUI thread
    // QTRY processes events, which lets the queued change run.
    QTRY_COMPARE_WITH_TIMEOUT(appClientHandler->GetMainWindow(), &other, kWaitMs);
    // Restores the main window for the tests that follow.
    appClientHandler->SetMainWindow(window());
}

void BrowserPages::zoomSetOnceOnFirstNavigation()
{
    // No compensation level means the page keeps the default zoom factor of 1.0.
    const std::optional<double> level = ClientHandler::zoomCompensation(0, Window::desktopScale(), dpiScaleFactor());
    const double expected = level ? ClientHandler::zoomFactorForLevel(*level) : 1.0;
    QCefWebView view(nullptr, 1);
    view.resize(100, 100);
    view.load(m_content.url("/zoom1.html"));
    // Polls until the first navigation has reached zoom1.html.
    QTRY_COMPARE_WITH_TIMEOUT(view.ownBrowser()->url(), m_content.url("/zoom1.html"), kWaitMs);
    QVERIFY(qFuzzyCompare(view.ownBrowser()->zoomFactor(), expected));
    // Once set, the level is no longer 0: later navigations leave it.
    QSignalSpy finished(view.ownBrowser(), &QWebEnginePage::loadFinished);
    view.load(m_content.url("/zoom2.html"));
    QVERIFY(finished.wait(kWaitMs));
    // The second navigation must leave the factor set by the first unchanged.
    QVERIFY(qFuzzyCompare(view.ownBrowser()->zoomFactor(), expected));
    // The new view may have become the listener, so the main view is restored.
    appClientHandler->setCurrentListener(window()->view());
}

void BrowserPages::emptyUrlOpensBlank()
{
    QCefWebView view(nullptr, 1);
    view.resize(100, 100);
    view.load(QUrl());
    // With a positive size the browser is created at once, even for an empty address.
    QCOMPARE(view.browserState(), int(QCefWebView::StateCreated));
    QTRY_COMPARE_WITH_TIMEOUT(view.ownBrowser()->url(), QUrl("about:blank"), kWaitMs);
    // Activates the main window again and restores its view as listener.
    window()->activateWindow();
    appClientHandler->setCurrentListener(window()->view());
}

void BrowserPages::noBrowserBeforePositiveSize()
{
    QCefWebView view(nullptr, 1);
    // At zero size the load must wait: no browser is created.
    view.resize(0, 0);
    view.load(m_content.url("/late.html"));
    QCOMPARE(view.browserState(), int(QCefWebView::StateNone));
    QVERIFY(!view.ownBrowser());
    view.resize(120, 80);
    view.show(); // a hidden widget gets its resize when it is shown
    // The browser is created as soon as the shown widget gets a positive size.
    QCOMPARE(view.browserState(), int(QCefWebView::StateCreated));
    // The load requested earlier is carried out once the browser exists.
    QTRY_COMPARE_WITH_TIMEOUT(view.ownBrowser()->url(), m_content.url("/late.html"), kWaitMs);
    appClientHandler->setCurrentListener(window()->view());
}

// ---- foreign pages ----------------------------------------------------------

void BrowserPages::foreignPageGetsNothing_data()
{
    QTest::addColumn<QUrl>("url");
    // A page from the foreign server, outside the bridge origin.
    QTest::newRow("other site") << m_foreign.url("/page.html");
    // The same script as a data: address, which is not the bridge origin either.
    QTest::newRow("data page") << QUrl(QStringLiteral("data:text/html,") + QString::fromUtf8(QUrl::toPercentEncoding(kPage)));
}

void BrowserPages::foreignPageGetsNothing()
{
    QFETCH(QUrl, url);
    // For a non-bridge origin loadInto skips the round trip, which could never be answered.
    QVERIFY(loadInto(window()->view(), url));
    // None of the three page functions is defined.
    QCOMPARE(js(mainPage(), "typeof window.ClientRequest + typeof window.cefQueryCancel + typeof window.setMessageCallback")
                 .toString(),
             QStringLiteral("undefinedundefinedundefined"));
    // The channel library is not given to the page.
    QCOMPARE(js(mainPage(), "typeof window.QWebChannel").toString(), QStringLiteral("undefined"));
}

void BrowserPages::foreignPageCannotUseChannel()
{
    QVERIFY(loadInto(window()->view(), m_foreign.url("/page.html")));
    // The channel library is taken from Qt's resources, so the page can run it itself.
    QFile library(":/qtwebchannel/qwebchannel.js");
    QVERIFY(library.open(QIODevice::ReadOnly));
    // The page reaches the channel object on its own and calls it.
    js(mainPage(), QString::fromUtf8(library.readAll()) + R"(
        window.attempt = 'waiting';
        new QWebChannel(qt.webChannelTransport, function (channel) {
            var b = channel.objects.tavroBridge;
            b.pageEvent.connect(function (name) { log.push(['event', name]); });
            b.attach('forged');
            b.query('forged', 1, 'echo:forged');
            if (b.deleteLater)
                b.deleteLater();
            window.attempt = 'sent';
        });)");
    // Waits until the page reports that its calls were made.
    QVERIFY(QTest::qWaitFor([&] { return js(mainPage(), "attempt").toString() == "sent"; }, kWaitMs));
    // This event must not reach the foreign page.
    appClientHandler->SendDevicesChanged();
    // A page of the content origin in another view proves the channel turned.
    QCefWebView probe(nullptr, 1);
    probe.resize(100, 100);
    // A probe page from the content origin in a new view.
    probe.load(m_content.url("/probe.html"));
    QVERIFY(QTest::qWaitFor([&] { return probe.ownBrowser() && appClientHandler->recordedUrls().contains(m_content.url("/probe.html").toString()); }, kWaitMs));
    QVERIFY(roundTrip(probe.ownBrowser()));
    QVERIFY(roundTrip(probe.ownBrowser()));
    // The forged query never reached the test handler.
    QVERIFY(m_queries.isEmpty());
    // The foreign page logged no event.
    QCOMPARE(log(mainPage()).size(), 0);
    QVERIFY(mainPage()->bridge()); // the page cannot take its bridge away
    // The probe view may have become the listener, so the main view is restored.
    appClientHandler->setCurrentListener(window()->view());
}

void BrowserPages::subFrameHasNoChannel()
{
    // The frame reports 'none', 'transport' or 'qt', depending on what it can see of the channel.
    m_foreign.setPage("/frame.html", "<script>parent.postMessage(typeof qt === 'undefined' ? 'none' : "
                                     "(qt.webChannelTransport ? 'transport' : 'qt'), '*');</script>");
    // The content page logs every message from the foreign frame it embeds.
    m_content.setPage("/framed.html", QByteArray(kPage) + "<script>addEventListener('message', function (e) {"
                                      " log.push(['frame', e.data]); });</script><iframe src=\""
                                      + m_foreign.url("/frame.html").toEncoded() + "\"></iframe>");
    QVERIFY(loadInto(window()->view(), m_content.url("/framed.html")));
    // Waits for the frame's report to arrive.
    QVERIFY(QTest::qWaitFor([&] {
        const QJsonArray entries = log(mainPage());
        for (const auto &entry : entries)
            if (entry.toArray().at(0).toString() == QLatin1String("frame"))
                return true;
        return false;
    }, kWaitMs));
    // Every report must be 'none': the sub-frame has no qt object at all.
    for (const auto &entry : log(mainPage()))
        if (entry.toArray().at(0).toString() == QLatin1String("frame"))
            QCOMPARE(entry.toArray().at(1).toString(), QStringLiteral("none"));
}

// ---- main window ------------------------------------------------------------

void BrowserPages::devicesChangedPerNotice()
{
    auto *notices = new InjectedDeviceNoticeSource;
    // The injected source is set before notices start, so the test controls every notice.
    window()->setDeviceNoticeSource(notices);
    window()->startDeviceNotices();
    js(mainPage(), "listen('DevicesChanged')");
    // Five notices and three expected events, as the counts below check; the add of a usb_device
    // is one that gives none.
    notices->inject("add", "usb_interface");
    notices->inject("add", "usb_device"); // not an interface arrival
    notices->inject("remove", "usb_interface");
    notices->inject("remove", "usb_device");
    notices->inject("change", "usb_device");
    QVERIFY(waitForLog(mainPage(), 3));
    QVERIFY(roundTrip(mainPage()));
    const QJsonArray entries = log(mainPage());
    // Three events and the round trip.
    QCOMPARE(entries.size(), 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(entries.at(i).toArray(), (QJsonArray{"DevicesChanged", QJsonArray{0}}));
}

void BrowserPages::windowSizeFollowsScale()
{
    // For a factor of 1.5 the window is expected at 1800 by 1200; int() truncates fractions.
    const float f = dpiScaleFactor();
    // A second window built here; it is destroyed at the end of the test.
    Window fresh;
    QCOMPARE(fresh.size(), QSize(int(1200 * f), int(800 * f)));
    QCOMPARE(fresh.view()->size(), fresh.size());
    QCOMPARE(fresh.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(int(fresh.windowFlags()), 0xC801);
    QVERIFY(fresh.hasMouseTracking());
    QCOMPARE(fresh.editionName(), QStringLiteral("Tavro"));
    QCOMPARE(fresh.view()->url(), Window::startUrl("Tavro"));
    QVERIFY(fresh.view()->browserView()->contextMenuPolicy() == Qt::NoContextMenu);
    // Constructing the window may change the listener, so the main view is restored.
    appClientHandler->setCurrentListener(window()->view());
}

void BrowserPages::closeHides()
{
    window()->show();
    QVERIFY(window()->isVisible());
    // close() returns false: the window only hides, stays in place, and no quit is requested.
    QVERIFY(!window()->close());
    QVERIFY(window()->isHidden());
    QVERIFY(mainWindow());
    QVERIFY(!isQuitRequested());
    // Shown again for the tests that follow.
    window()->show();
}

void BrowserPages::trayOpenShows()
{
    SystemTray *tray = window()->tray();
    QVERIFY(tray);
    // The tray menu has three actions, two of which are checked by name.
    QCOMPARE(tray->contextMenu()->actions().size(), 3);
    QCOMPARE(tray->openAction()->text(), QStringLiteral("Open"));
    QCOMPARE(tray->exitAction()->text(), QStringLiteral("Exit"));
    QVERIFY(!tray->icon().isNull());
    window()->hide();
    // Open shows a hidden window.
    tray->openAction()->trigger();
    QVERIFY(window()->isVisible());
    window()->hide();
    // The signal is emitted directly, just as a right click on the tray icon would emit it.
    emit tray->activated(QSystemTrayIcon::Context); // a right click shows the window too
    QVERIFY(window()->isVisible());
}

int main(int argc, char **argv)
{
    TestProgram program(argc, argv);
    // Both servers give their pages the test script.
    PageServer content(kPage);
    PageServer foreign(kPage);
    // Only the content origin is allowed to use the bridge; the foreign server is not.
    program.handler().allowBridgeOrigin(content.url());
    // Exits with 1 if the main window does not start within the limit, before any test runs.
    if (!program.startMainWindow(kWaitMs))
        return 1;
    BrowserPages test(content, foreign);
    // Returns the Qt Test result as the program's exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_pages.moc"

// Page events with real pages: registration with setMessageCallback, which
// events arrive where and with which arguments, events sent from other
// threads and around page loads, and the page frame map behind them.
#include "tests/support/PageFixture.h"

#include "client/browser/PageBridge.h"

#include <QJsonArray>
#include <QtTest>

namespace {
constexpr int kWaitMs = PageFixture::kWaitMs;
} // namespace

class PageEvents : public QObject
{
    Q_OBJECT
public:
    explicit PageEvents(PageFixture &fixture) : f(fixture) {}

private slots:
    void initTestCase();
    void init();

    void firstRegistrationWins();
    void callbackHasNoReceiver();
    void inheritedNamesAreNoRegistrations_data();
    void inheritedNamesAreNoRegistrations();
    void prototypeIsNoRegistration();
    void registrationRules();
    void onlyKnownEventsDelivered();
    void eventArguments();
    void hotKeyOnlyToQuickSet();
    void eventsFromWorkerThread();
    void reloadReregisters();
    void eventAtLoadEndArrives();
    void navigatedPageReceivesOnce();
    void sharedAddressUntilReload();

private:
    PageFixture &f;
};

void PageEvents::initTestCase()
{
    QVERIFY(f.window());
    f.installTestHandler();
    f.content().setPage("/quick_set.html", LoggingPage::html());
}

void PageEvents::init()
{
    QVERIFY(f.reset());
}

void PageEvents::firstRegistrationWins()
{
    const PageLog page = f.mainLog();
    page.js("listen('DevicesChanged', 'first'); listen('DevicesChanged', 'second')");
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(1));
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 2);
    QCOMPARE(page.at(0), (QJsonArray{"first", QJsonArray{0}}));
}

void PageEvents::callbackHasNoReceiver()
{
    // A callback that writes to `this` cannot reach the registrations.
    const PageLog page = f.mainLog();
    page.js("setMessageCallback('DevicesChanged', function (args) { log.push(['first', args]);"
            " this.DevicesChanged = function (a) { log.push(['replaced', a]); }; })");
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(1));
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(2));
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 3);
    QCOMPARE(page.at(1), (QJsonArray{"first", QJsonArray{0}}));
}

void PageEvents::inheritedNamesAreNoRegistrations_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("hasOwnProperty") << "hasOwnProperty";
    QTest::newRow("__proto__") << "__proto__";
    QTest::newRow("constructor") << "constructor";
    QTest::newRow("toString") << "toString";
}

void PageEvents::inheritedNamesAreNoRegistrations()
{
    // Any name is a plain registration: it neither blocks nor replaces
    // another one, and the events still arrive.
    QFETCH(QString, name);
    const PageLog page = f.mainLog();
    page.js(QStringLiteral("listen(%1, 'odd'); listen('DevicesChanged', 'devices')").arg(LoggingPage::literal(name)));
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(1));
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 2);
    QCOMPARE(page.at(0), (QJsonArray{"devices", QJsonArray{0}}));
}

void PageEvents::prototypeIsNoRegistration()
{
    // A function put on every object's prototype is not a registration:
    // the page's own registration is made and receives the event.
    const PageLog page = f.mainLog();
    page.js("Object.prototype.DevicesChanged = function (a) { log.push(['prototype', a]); };"
            "listen('DevicesChanged', 'page')");
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(1));
    QVERIFY(f.roundTrip(f.mainPage()));
    page.js("delete Object.prototype.DevicesChanged");
    QCOMPARE(page.size(), 2);
    QCOMPARE(page.at(0), (QJsonArray{"page", QJsonArray{0}}));
}

void PageEvents::registrationRules()
{
    const PageLog page = f.mainLog();
    QCOMPARE(page.js("typeof setMessageCallback('OnDeviceData', 5)").toString(), QStringLiteral("undefined"));
    QCOMPARE(page.js("typeof setMessageCallback('OnDeviceData', function(){}, 1)").toString(),
             QStringLiteral("undefined"));
    QCOMPARE(page.js("typeof listen('OnDeviceData')").toString(), QStringLiteral("undefined"));
    f.client().SendOnDeviceData("data");
    QVERIFY(page.waitForEntries(1));
    // Only the valid registration, made last, receives the event.
    QCOMPARE(page.at(0), (QJsonArray{"OnDeviceData", QJsonArray{"data"}}));
}

void PageEvents::onlyKnownEventsDelivered()
{
    const PageLog page = f.mainLog();
    page.js("listen('NotAnEvent'); listen('OnBrowserMsg'); listen('RefreshUpdateState')");
    f.client().sendPageEvent("NotAnEvent", {1});
    f.mainPage()->bridge()->sendEvent("NotAnEvent", QJsonArray{2});
    f.client().SendRefreshUpdateState("50");
    QVERIFY(page.waitForEntries(1));
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 2);
    QCOMPARE(page.at(0), (QJsonArray{"RefreshUpdateState", QJsonArray{"50"}}));
}

void PageEvents::eventArguments()
{
    const PageLog page = f.mainLog();
    page.js("listen('RefreshDownState'); listen('OnRGBMusicData')");
    f.client().SendRefreshDownState(2048, 1024, "/opt/update/fw.bin");
    f.client().sendPageEvent("OnRGBMusicData",
                             {QVariantList{1, QVariantList{2.5, "x"}}, QVariantMap{{"k", 1}}, QByteArray("b"), false});
    QVERIFY(page.waitForEntries(2));
    QCOMPARE(page.at(0), (QJsonArray{"RefreshDownState", QJsonArray{2048, 1024, "/opt/update/fw.bin"}}));
    QCOMPARE(page.at(1),
             (QJsonArray{"OnRGBMusicData", QJsonArray{QJsonArray{1, QJsonArray{2.5, "x"}}, QJsonValue(), QJsonValue(), false}}));
}

void PageEvents::hotKeyOnlyToQuickSet()
{
    QCefWebView quick(nullptr, 1, f.client());
    quick.resize(300, 200);
    quick.load(f.content().url("/quick_set.html"));
    QVERIFY(f.waitForRecorded(quick, f.content().url("/quick_set.html")));
    QCefWebView capitals(nullptr, 1, f.client());
    capitals.resize(300, 200);
    capitals.load(f.content().url("/Quick_Set.html"));
    QVERIFY(f.waitForRecorded(capitals, f.content().url("/Quick_Set.html")));
    for (QWebEnginePage *page : {static_cast<QWebEnginePage *>(f.mainPage()), static_cast<QWebEnginePage *>(quick.ownBrowser()),
                                 static_cast<QWebEnginePage *>(capitals.ownBrowser())})
        f.log(page).js("listen('HotKeyMsg')");
    f.client().SendHotKeyMsg("F5");
    QVERIFY(f.log(quick.ownBrowser()).waitForEntries(1));
    QCOMPARE(f.log(quick.ownBrowser()).at(0), (QJsonArray{"HotKeyMsg", QJsonArray{"F5"}}));
    QVERIFY(f.roundTrip(f.mainPage()));
    QVERIFY(f.roundTrip(capitals.ownBrowser()));
    QCOMPARE(f.mainLog().size(), 1);
    QCOMPARE(f.log(capitals.ownBrowser()).size(), 1);
}

void PageEvents::eventsFromWorkerThread()
{
    const PageLog page = f.mainLog();
    page.js("listen('OnNotifySaveXml')");
    ClientHandler *client = &f.client();
    runOnWorker([client] {
        for (int i = 0; i < 3; ++i)
            client->SendOnNotifySaveXml(QStringLiteral("<configuration n=\"%1\"/>").arg(i));
    });
    QVERIFY(page.waitForEntries(3));
    QCOMPARE(page.at(2), (QJsonArray{"OnNotifySaveXml", QJsonArray{"<configuration n=\"2\"/>"}}));
}

void PageEvents::reloadReregisters()
{
    f.mainLog().js("listen('DevicesChanged', 'before')");
    QVERIFY(f.loadInto(f.window()->view(), f.content().url("/main.html"))); // a reload of the same address
    const PageLog page = f.mainLog();
    page.js("listen('DevicesChanged', 'after')");
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(2)); // the round trip of the load and the event
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 3); // received once, by the new registration
    QCOMPARE(page.at(1), (QJsonArray{"after", QJsonArray{0}}));
}

void PageEvents::eventAtLoadEndArrives()
{
    f.content().setPage("/early.html", QByteArray(LoggingPage::html()) + "<script>listen('DevicesChanged');</script>");
    QCefWebView view(nullptr, 1, f.client());
    view.resize(200, 100);
    view.load(QUrl());
    BrowserPage *page = view.ownBrowser();
    // Sent the moment the load ends, possibly before the page's channel is up.
    ClientHandler *client = &f.client();
    connect(page, &QWebEnginePage::loadFinished, this, [client] { client->SendDevicesChanged(); });
    view.load(f.content().url("/early.html"));
    QVERIFY(f.log(page).waitForEntries(1));
    QCOMPARE(f.log(page).at(0), (QJsonArray{"DevicesChanged", QJsonArray{0}}));
}

void PageEvents::navigatedPageReceivesOnce()
{
    // main.html -> other.html in the same page: recorded under its latest
    // address only, so each event arrives once.
    QVERIFY(f.loadInto(f.window()->view(), f.content().url("/other.html")));
    QVERIFY(f.client().recordedUrls().contains(f.content().url("/other.html").toString()));
    QVERIFY(!f.client().recordedUrls().contains(f.content().url("/main.html").toString()));
    const PageLog page = f.mainLog();
    page.js("log.length = 0; listen('DevicesChanged')");
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(1));
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 2); // the event once, then the round trip
}

void PageEvents::sharedAddressUntilReload()
{
    // The page frame map holds one page per address: a second browser that
    // navigates to the main page's address takes the entry over, and when it
    // closes the entry goes, so the main page hears nothing until it loads
    // again.
    f.mainLog().js("listen('DevicesChanged')");
    {
        QCefWebView other(nullptr, 1, f.client());
        other.resize(100, 100);
        other.load(f.content().url("/main.html"));
        QSignalSpy loaded(other.ownBrowser(), &QWebEnginePage::loadFinished);
        QVERIFY(loaded.wait(kWaitMs));
        QVERIFY(f.roundTrip(other.ownBrowser()));
    }
    f.client().setCurrentListener(f.window()->view());
    QVERIFY(!f.client().recordedUrls().contains(f.content().url("/main.html").toString()));
    f.client().SendDevicesChanged();
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(f.mainLog().size(), 1); // only the round trip

    QVERIFY(f.loadInto(f.window()->view(), f.content().url("/main.html")));
    const PageLog page = f.mainLog();
    page.js("log.length = 0; listen('DevicesChanged')");
    f.client().SendDevicesChanged();
    QVERIFY(page.waitForEntries(1));
    QCOMPARE(page.at(0), (QJsonArray{"DevicesChanged", QJsonArray{0}}));
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    PageEvents test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_events.moc"

// Pop-up views with real windows and pages: which view receives the page
// queries (activation, "OpenView", "CloseView"), the pop-up view map, the
// current and the active pop-up.
#include "tests/support/PageFixture.h"

#include "client/shell/PopWidget.h"
#include "client/shell/PopupViews.h"
#include "client/shell/startup.h"

#include <QJsonArray>
#include <QPointer>
#include <QtTest>

namespace {
constexpr int kWaitMs = PageFixture::kWaitMs;

ClientHandler::Listener *listenerOf(QCefWebView *view)
{
    return view;
}
} // namespace

class PopupViewsTest : public QObject
{
    Q_OBJECT
public:
    explicit PopupViewsTest(PageFixture &fixture) : f(fixture) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void popupQueryReachesMainWindow();
    void openViewOncePerUrl();
    void closeViewClosesActiveAndCurrent();
    void closeViewWithoutActivePopup();
    void openAndCloseViewThroughDispatcher();

private:
    PopupViews &views() { return f.window()->popupViews(); }
    QString page(const char *name) const { return f.content().url(QStringLiteral("/") + QLatin1String(name)).toString(); }
    void activate(QWidget *window)
    {
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(window, &activate);
    }

    PageFixture &f;
};

void PopupViewsTest::initTestCase()
{
    QVERIFY(f.window());
}

void PopupViewsTest::init()
{
    f.installTestHandler();
    QVERIFY(f.reset());
}

void PopupViewsTest::cleanup()
{
    // Every test starts without pop-ups.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto children = f.window()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        delete dynamic_cast<PopWidget *>(child);
    QVERIFY(!views().current() && !views().active());
}

void PopupViewsTest::popupQueryReachesMainWindow()
{
    const int browsersBefore = f.client().browsers().size();
    auto *popup = new PopWidget(page("popup.html"), 300, 200, views(), f.window());
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    BrowserPage *popupPage = popup->view()->ownBrowser();
    QVERIFY(popupPage);
    // The pop-up's browser joins the browser list and leaves it with its view.
    QCOMPARE(f.client().browsers().size(), browsersBefore + 1);
    QVERIFY(f.client().browsers().contains(popupPage));
    QVERIFY(popupPage != f.client().GetBrowser()); // the first browser stays the main view's
    QVERIFY(QTest::qWaitFor([&] { return f.client().recordedUrls().contains(page("popup.html")); }, kWaitMs));
    // Activation of the main window makes its view the listener, that of
    // the pop-up the pop-up's view, and the pop-up the active one.
    activate(f.window());
    QCOMPARE(f.client().currentListener(), listenerOf(f.window()->view()));
    QCOMPARE(f.client().GetMainWindow(), f.window());
    QVERIFY(!views().active());
    activate(popup);
    QCOMPARE(f.client().currentListener(), listenerOf(popup->view()));
    QCOMPARE(f.client().GetMainWindow(), popup);
    QCOMPARE(views().active(), popup);
    f.log(popupPage).ask("echo:from popup");
    QVERIFY(f.log(popupPage).waitForEntries(1));
    QCOMPARE(f.queries().size(), 1);
    QCOMPARE(f.queries().first().request, QStringLiteral("echo:from popup"));
    QCOMPARE(f.client().GetMainWindow(), popup);
    // Activating the main window gives the queries back to the main view.
    activate(f.window());
    QCOMPARE(f.client().currentListener(), listenerOf(f.window()->view()));
    QCOMPARE(f.client().GetMainWindow(), f.window());
    delete popup;
    QVERIFY(!views().active());
    QVERIFY(f.client().currentListener());
    QCOMPARE(f.client().browsers().size(), browsersBefore);
}

void PopupViewsTest::openViewOncePerUrl()
{
    views().openView(page("a.html"), 200, 150);
    QPointer<PopWidget> a = views().popupFor(page("a.html"));
    QVERIFY(a);
    QCOMPARE(a->size(), QSize(200, 150));
    QVERIFY(a->isVisible());
    // The new pop-up's view gets the queries and is the current pop-up.
    QCOMPARE(f.client().currentListener(), listenerOf(a->view()));
    QCOMPARE(f.client().GetMainWindow(), a.data());
    QCOMPARE(views().current(), a.data());

    views().openView(page("a.html"), 300, 300);
    QCOMPARE(views().popupFor(page("a.html")), a.data()); // nothing new
    QCOMPARE(a->size(), QSize(200, 150));
    views().openView(page("b.html"), 200, 150);
    QPointer<PopWidget> b = views().popupFor(page("b.html"));
    QVERIFY(b && b != a);
    QCOMPARE(views().current(), b.data());

    // A pop-up deleted otherwise no longer blocks its URL.
    delete a.data();
    views().openView(page("a.html"), 200, 150);
    QVERIFY(views().popupFor(page("a.html")));
    QCOMPARE(views().current(), views().popupFor(page("a.html")));
}

void PopupViewsTest::closeViewClosesActiveAndCurrent()
{
    for (const char *name : {"a.html", "b.html", "c.html"})
        views().openView(page(name), 200, 150);
    QPointer<PopWidget> a = views().popupFor(page("a.html"));
    QPointer<PopWidget> b = views().popupFor(page("b.html"));
    QPointer<PopWidget> c = views().popupFor(page("c.html"));
    // The user activated "a" last; "c" is the current pop-up.
    activate(a);
    QCOMPARE(views().active(), a.data());
    QCOMPARE(views().current(), c.data());

    views().closeView();
    QCOMPARE(f.client().currentListener(), listenerOf(f.window()->view()));
    QCOMPARE(f.client().GetMainWindow(), f.window());
    QVERIFY(!views().active());
    QVERIFY(!views().current());
    // Both closed pop-ups left the map at once: their URLs open again, even
    // before the closed ones are gone; "b" is still open.
    for (const char *name : {"a.html", "b.html", "c.html"})
        views().openView(page(name), 200, 150);
    QPointer<PopWidget> newA = views().popupFor(page("a.html"));
    QPointer<PopWidget> newC = views().popupFor(page("c.html"));
    QVERIFY(newA && newA != a);
    QVERIFY(newC && newC != c);
    QCOMPARE(views().popupFor(page("b.html")), b.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(a.isNull());
    QVERIFY(!b.isNull()); // neither active nor current
    QVERIFY(c.isNull());
    QVERIFY(newA && newC);
}

void PopupViewsTest::closeViewWithoutActivePopup()
{
    views().openView(page("a.html"), 200, 150);
    QPointer<PopWidget> a = views().popupFor(page("a.html"));
    views().closeView();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only the queries went back to the main view.
    QCOMPARE(f.client().currentListener(), listenerOf(f.window()->view()));
    QCOMPARE(f.client().GetMainWindow(), f.window());
    QVERIFY(!a.isNull());
    QCOMPARE(views().current(), a.data());
    delete a.data();
}

void PopupViewsTest::openAndCloseViewThroughDispatcher()
{
    // The real dispatcher answers here, not the test handler.
    f.window()->setQueryHandler({});
    const QString base = QStringLiteral("http://") + QStringLiteral(TAVRO_CONTENT_HOST) + QStringLiteral("/local/Tavro/");
    const PageLog mainLog = f.mainLog();
    const auto openView = [&](const QString &url) {
        mainLog.ask(QStringLiteral(R"({"FuncName":"OpenView","Url":"%1","Width":"200","Height":"150"})").arg(url));
        return QTest::qWaitFor([&] { return views().popupFor(url) != nullptr; }, kWaitMs);
    };
    const QString first = base + QStringLiteral("first.html"), second = base + QStringLiteral("second.html");
    QVERIFY(openView(first));
    QPointer<PopWidget> firstPopup = views().popupFor(first);
    QCOMPARE(f.client().currentListener(), listenerOf(firstPopup->view()));
    QCOMPARE(f.client().GetMainWindow(), firstPopup.data());

    // A query handed to the pop-up's view is answered by the main window.
    mainLog.ask(R"({"FuncName":"GetMonitorStatus"})");
    QVERIFY(mainLog.waitForEntries(1));
    QCOMPARE(mainLog.at(0).at(2).toString(), QStringLiteral("off"));

    QVERIFY(openView(second));
    QPointer<PopWidget> secondPopup = views().popupFor(second);
    QCOMPARE(views().current(), secondPopup.data());
    // The first one is activated: "CloseView" closes it and the current one.
    activate(firstPopup);
    QCOMPARE(views().active(), firstPopup.data());
    mainLog.ask(R"({"FuncName":"CloseView"})");
    QTRY_VERIFY_WITH_TIMEOUT(firstPopup.isNull() && secondPopup.isNull(), kWaitMs);
    QCOMPARE(f.client().currentListener(), listenerOf(f.window()->view()));
    QCOMPARE(f.client().GetMainWindow(), f.window());
    QVERIFY(!views().current());
    QVERIFY(!isQuitRequested());

    // Queries go back to the main view; "CloseView" itself was not answered.
    mainLog.ask(R"({"FuncName":"GetMonitorStatus"})");
    QVERIFY(mainLog.waitForEntries(2));
    QCOMPARE(mainLog.size(), 2);
    QCOMPARE(mainLog.at(1).at(1).toString(), QStringLiteral(R"({"FuncName":"GetMonitorStatus"})"));
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    PopupViewsTest test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popup_views.moc"

// The two window requests the browser host serves itself ("MoveWindow" and
// the minimise request) and the window the page works in
// (ClientHandler::SetMainWindow), with real pages and windows.
#include "tests/support/PageFixture.h"

#include "client/shell/PopWidget.h"
#include "client/shell/PopupViews.h"
#include "client/browser/PageBridge.h"

#include <QJsonArray>
#include <QtTest>

namespace {
// Each test sends a request string from the main page through the fixture's page log, then checks
// the page's answers, the window's position or minimised state, and that the fixture's test
// handler saw no query. `initTestCase` installs that handler once for all tests, while `init` only
// resets the fixture before each one, so every test starts from the same pages.
constexpr int kWaitMs = PageFixture::kWaitMs;
} // namespace

class WindowRequests : public QObject
{
    Q_OBJECT
public:
    explicit WindowRequests(PageFixture &fixture) : f(fixture) {}

private slots:
    void initTestCase();
    void init();

    void moveWindowMoves();
    void moveWindowBadValuesPending_data();
    void moveWindowBadValuesPending();
    void moveWindowMovesCurrentPopup();
    void minimiseToggles();
    void mainWindowSetFromWorkerLater();

private:
    PageFixture &f;
};

void WindowRequests::initTestCase()
{
    QVERIFY(f.window());
    f.installTestHandler();
}

void WindowRequests::init()
{
    QVERIFY(f.reset());
}

void WindowRequests::moveWindowMoves()
{
    const QPoint before = f.window()->pos();
    const PageLog page = f.mainLog();
    page.ask("MoveWindow:5,-3,0,0");
    QVERIFY(page.waitForEntries(1));
    QCOMPARE(page.at(0), (QJsonArray{"ok", "MoveWindow:5,-3,0,0", ""}));
    // The values are offsets from the current position, so a window at (100, 100) ends at (105,
    // 97); `QTRY` waits because the move can land after the answer.
    QTRY_COMPARE_WITH_TIMEOUT(f.window()->pos(), before + QPoint(5, -3), kWaitMs);
    QVERIFY(f.queries().isEmpty()); // never reaches the window's handler
}

// Each row is a malformed form of the move request: wrong separators, no values, an empty value
// list or one value too many.
void WindowRequests::moveWindowBadValuesPending_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("two values") << "MoveWindow(5,-3)";
    QTest::newRow("nothing") << "MoveWindow";
    QTest::newRow("one character") << "MoveWindow:";
    QTest::newRow("five values") << "MoveWindow:1,2,3,4,5";
}

void WindowRequests::moveWindowBadValuesPending()
{
    QFETCH(QString, request);
    const QPoint before = f.window()->pos();
    const PageLog page = f.mainLog();
    page.ask(request);
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 1);
    // The bad request is neither answered nor passed on: it stays as the bridge's one pending
    // request.
    QCOMPARE(f.mainPage()->bridge()->pendingCount(), 1);
    QVERIFY(f.queries().isEmpty());
    QCOMPARE(f.window()->pos(), before);
}

void WindowRequests::moveWindowMovesCurrentPopup()
{
    PopupViews &views = f.window()->popupViews();
    auto *popup = new PopWidget(f.content().url("/popup.html").toString(), 200, 150, views, f.window());
    popup->move(100, 100);
    popup->show();
    views.setCurrent(popup);
    const QPoint mainBefore = f.window()->pos();
    // Blanks work as separators too, and the move goes to the current pop-up rather than the main
    // window, so (100, 100) plus (7, 9) gives (107, 109).
    f.mainLog().ask("MoveWindow 7 9 0 0");
    QVERIFY(f.mainLog().waitForEntries(1));
    QTRY_COMPARE_WITH_TIMEOUT(popup->pos(), QPoint(107, 109), kWaitMs);
    QCOMPARE(f.window()->pos(), mainBefore);
    delete popup;
    // Deleting the current pop-up clears the views' current pointer.
    QVERIFY(!views.current());
}

void WindowRequests::minimiseToggles()
{
    // Starting from a normal window makes the first request minimise it and the second restore it.
    f.window()->showNormal();
    const PageLog page = f.mainLog();
    page.ask("{\"FuncName\":\"MinisizeWindow\"}");
    QTRY_VERIFY_WITH_TIMEOUT(f.window()->isMinimized(), kWaitMs);
    page.ask("{\"FuncName\":\"MinisizeWindow\"}");
    QTRY_VERIFY_WITH_TIMEOUT(!f.window()->isMinimized(), kWaitMs);
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(page.size(), 1); // never answered
    QVERIFY(f.queries().isEmpty());
    // Written with a blank it is an ordinary query for the dispatcher.
    page.ask("{\"FuncName\": \"MinisizeWindow\"}");
    QVERIFY(f.roundTrip(f.mainPage()));
    QCOMPARE(f.queries().size(), 1);
    QVERIFY(!f.window()->isMinimized());
}

void WindowRequests::mainWindowSetFromWorkerLater()
{
    QWidget other;
    ClientHandler *client = &f.client();
    client->SetMainWindow(f.window());
    QWidget *target = &other;
    runOnWorker([client, target] { client->SetMainWindow(target); });
    QCOMPARE(client->GetMainWindow(), f.window()); // not yet: queued to the GUI thread
    QTRY_COMPARE_WITH_TIMEOUT(client->GetMainWindow(), &other, kWaitMs);
    // Puts the fixture's window back as the main window so later tests are not left with the
    // destroyed local widget.
    client->SetMainWindow(f.window());
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    // Without a started fixture no test runs and the process exits with 1.
    if (!fixture.started())
        return 1;
    WindowRequests test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_requests.moc"

// The start page of the built theme.pak, in the real engine: with and
// without the native functions (a stand-in bridge plays them here).
#include "client/browser/content/ContentServer.h"

#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include "tests/support/PageScript.h"

#include <QtTest>

namespace {
constexpr int kWaitMs = 60000; // guards against a hang only
const QUrl kStartPage(QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/Tavro/client.html"));

// Records every query; answers "GetDevicesList" with window.__devices.
const char kFakeBridge[] = R"(
window.__requests = [];
window.__callbacks = {};
window.__devices = [{"DevicePath": "/dev/hidraw3", "Version": "1.2.0", "Battery": "80"}];
window.setMessageCallback = function (name, fn) {
  if (!(name in window.__callbacks)) { window.__callbacks[name] = fn; }
};
window.ClientRequest = function (query) {
  window.__requests.push(query.request);
  if (query.request === '{"FuncName":"GetDevicesList"}') {
    setTimeout(function () { query.onSuccess(JSON.stringify(window.__devices)); }, 0);
  }
  return window.__requests.length;
};
)";

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    return runPageScript(page, script, kWaitMs);
}

std::unique_ptr<QWebEngineView> openStartPage(bool withBridge)
{
    auto view = std::make_unique<QWebEngineView>();
    if (withBridge) {
        QWebEngineScript bridge;
        bridge.setName("bridge");
        bridge.setSourceCode(QString::fromLatin1(kFakeBridge));
        bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bridge.setWorldId(QWebEngineScript::MainWorld);
        view->page()->scripts().insert(bridge);
    }
    view->resize(900, 600);
    view->show();
    QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
    view->load(kStartPage);
    if (!finished.wait(kWaitMs) || !finished.first().first().toBool())
        return nullptr;
    return view;
}
} // namespace

class TestStartPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void withoutNativeFunctions();
    void listsDevicesAndRedraws();
    void titleBarButtons();
    void dragMovesTheWindow();

private:
    std::unique_ptr<ContentServer> m_server;
};

void TestStartPage::initTestCase()
{
    const QString pack = qEnvironmentVariable("TAVRO_TEST_BIN") + "/theme.pak";
    QVERIFY2(QFile::exists(pack), qPrintable(pack));
    m_server = std::make_unique<ContentServer>(ContentServer::defaultSettings());
    QVERIFY(m_server->loadPack(pack));
    QVERIFY(!m_server->pack().content("Tavro/client.html").isEmpty());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_server->hostResolverFlag().toLocal8Bit() + " --no-sandbox");
}

void TestStartPage::withoutNativeFunctions()
{
    const auto view = openStartPage(false);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    QCOMPARE(page->title(), QString("Tavro"));
    QCOMPARE(evaluate(page, "getComputedStyle(document.body).backgroundColor").toString(),
             QString("rgb(34, 37, 41)"));
    QTRY_VERIFY_WITH_TIMEOUT(
        evaluate(page, "document.getElementById('notice').hidden").toBool() == false, kWaitMs);
    QVERIFY(evaluate(page, "document.getElementById('notice').textContent").toString().contains("not available"));
    QCOMPARE(evaluate(page, "document.querySelectorAll('.device').length").toInt(), 0);
    // The buttons do nothing harmful without the native side.
    evaluate(page, "document.getElementById('close').click(); document.getElementById('minimise').click()");
    QCOMPARE(evaluate(page, "document.title").toString(), QString("Tavro"));
}

void TestStartPage::listsDevicesAndRedraws()
{
    const auto view = openStartPage(true);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "document.querySelectorAll('.device').length").toInt(), 1, kWaitMs);
    const QString card = evaluate(page, "document.querySelector('.device').innerText").toString();
    QVERIFY2(card.contains("/dev/hidraw3") && card.contains("1.2.0") && card.contains("80"), qPrintable(card));
    QCOMPARE(evaluate(page, "document.getElementById('notice').hidden").toBool(), true);

    // "DevicesChanged" arrives as [0]: the page asks again and redraws.
    evaluate(page, "window.__devices.push({\"DevicePath\": \"<b>x</b>\", \"Version\": \"2\"});"
                   "window.__callbacks['DevicesChanged']([0]);");
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "document.querySelectorAll('.device').length").toInt(), 2, kWaitMs);
    QCOMPARE(evaluate(page, "document.querySelectorAll('.device b').length").toInt(), 0); // text, not markup
    QCOMPARE(evaluate(page, "window.__requests.filter(function (r) {"
                            " return r === '{\"FuncName\":\"GetDevicesList\"}'; }).length").toInt(), 2);

    // No devices: the empty note shows.
    evaluate(page, "window.__devices = []; window.__callbacks['DevicesChanged']([0]);");
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "document.getElementById('empty').hidden").toBool(), false, kWaitMs);
}

void TestStartPage::titleBarButtons()
{
    const auto view = openStartPage(true);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    evaluate(page, "document.getElementById('minimise').click(); document.getElementById('close').click();");
    const QStringList requests = evaluate(page, "window.__requests").toStringList();
    QVERIFY(requests.contains("{\"FuncName\":\"MinisizeWindow\"}")); // the exact text the channel knows
    QVERIFY(requests.contains("{\"FuncName\":\"CloseX\"}"));
}

void TestStartPage::dragMovesTheWindow()
{
    const auto view = openStartPage(true);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    evaluate(page, R"(
        (function () {
          var bar = document.getElementById('titlebar');
          function fire(target, type, x, y) {
            target.dispatchEvent(new MouseEvent(type, {bubbles: true, button: 0, screenX: x, screenY: y}));
          }
          fire(bar, 'mousedown', 100, 100);
          fire(window, 'mousemove', 107, 96);
          fire(window, 'mousemove', 110, 95);
          fire(window, 'mouseup', 110, 95);
        })();)");
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, "window.__requests").toStringList().contains("MoveWindow:10,-5,0,0"),
                             kWaitMs);
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestStartPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startpage.moc"

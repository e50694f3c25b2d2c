// The start page of the built theme.pak, in the real engine: with and
// without the native functions (a stand-in bridge plays them here).
#include "client/browser/content/ContentServer.h"

#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include "tests/support/PageScript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {
constexpr int kWaitMs = 60000; // guards against a hang only
// The host part is pasted in from the TAVRO_CONTENT_HOST macro at compile time. It only reaches
// the local content server because initTestCase hands the engine the server's host-resolver flag.
const QUrl kStartPage(QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/Tavro/client.html"));

// Records every query; answers "GetDevicesList" with window.__devices,
// "GetLocalConf" with window.__documents[Name] (empty when there is none) and
// "GetDeviceSourceProblem" with window.__problem.
const char kFakeBridge[] = R"(
window.__requests = [];
window.__callbacks = {};
window.__devices = [{"DevicePath": "/dev/hidraw3", "Version": "1.2.0", "Battery": "80"}];
window.__documents = {};
window.__problem = '';
window.setMessageCallback = function (name, fn) {
  if (!(name in window.__callbacks)) { window.__callbacks[name] = fn; }
};
window.ClientRequest = function (query) {
  window.__requests.push(query.request);
  var call = {};
  try { call = JSON.parse(query.request); } catch (e) {}
  var answer = null;
  if (query.request === '{"FuncName":"GetDevicesList"}') {
    answer = JSON.stringify(window.__devices);
  } else if (call.FuncName === 'GetLocalConf') {
    answer = window.__documents[call.Name] || '';
  } else if (call.FuncName === 'GetDeviceSourceProblem') {
    answer = window.__problem;
  }
  if (answer !== null) {
    setTimeout(function () { query.onSuccess(answer); }, 0);
  }
  return window.__requests.length;
};
)";

// Runs a script in the page through runPageScript with kWaitMs as its wait, so every page query in
// this file shares the one time limit.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    return runPageScript(page, script, kWaitMs);
}

// Opens a fresh view on the start page. When withBridge is set, the fake bridge is inserted as a
// DocumentCreation script in the main world, so window.ClientRequest and setMessageCallback exist
// before any page script runs and share the page's globals. Returns nullptr when loading times out
// or loadFinished reports failure.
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
    // The spy is attached before load() so that a fast loadFinished cannot be missed. The first
    // argument of its first recorded signal is the load's success flag.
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
    void cardsNameTheDevices();
    void refusedDeviceFileIsShown();
    void dragMovesTheWindow();

private:
    std::unique_ptr<ContentServer> m_server;
};

// Loads the built theme.pak found under TAVRO_TEST_BIN, checks that it holds Tavro/client.html,
// and starts the server before any view exists.
void TestStartPage::initTestCase()
{
    const QString pack = qEnvironmentVariable("TAVRO_TEST_BIN") + "/theme.pak";
    QVERIFY2(QFile::exists(pack), qPrintable(pack));
    m_server = std::make_unique<ContentServer>(ContentServer::defaultSettings());
    QVERIFY(m_server->loadPack(pack));
    QVERIFY(!m_server->pack().content("Tavro/client.html").isEmpty());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
    // The engine reads QTWEBENGINE_CHROMIUM_FLAGS when it starts, so this has to come before the
    // first view is made. The server's host-resolver flag is joined here with --no-sandbox.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_server->hostResolverFlag().toLocal8Bit() + " --no-sandbox");
}

// With no bridge injected, the page must still draw its dark body, show the notice that the native
// side is not available, and list no device cards.
void TestStartPage::withoutNativeFunctions()
{
    const auto view = openStartPage(false);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    QCOMPARE(page->title(), QString("Tavro"));
    QCOMPARE(evaluate(page, "getComputedStyle(document.body).backgroundColor").toString(),
             QString("rgb(34, 37, 41)"));
    // Polled rather than read once, because the notice may be shown after loadFinished has already
    // fired.
    QTRY_VERIFY_WITH_TIMEOUT(
        evaluate(page, "document.getElementById('notice').hidden").toBool() == false, kWaitMs);
    QVERIFY(evaluate(page, "document.getElementById('notice').textContent").toString().contains("not available"));
    QCOMPARE(evaluate(page, "document.querySelectorAll('.device').length").toInt(), 0);
    // The buttons do nothing harmful without the native side.
    evaluate(page, "document.getElementById('close').click(); document.getElementById('minimise').click()");
    // The title still reading Tavro shows that the page survived clicks that had no native side to
    // reach.
    QCOMPARE(evaluate(page, "document.title").toString(), QString("Tavro"));
}

// The bridge's default list holds one device, so exactly one card must appear carrying its path,
// version and battery, and the notice stays hidden.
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
    // The pushed device path is markup. Finding no b element inside any card proves the page
    // inserted it as text. The request filter then expects exactly two GetDevicesList texts: one
    // at start and one after the callback.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "document.querySelectorAll('.device').length").toInt(), 2, kWaitMs);
    QCOMPARE(evaluate(page, "document.querySelectorAll('.device b').length").toInt(), 0); // text, not markup
    QCOMPARE(evaluate(page, "window.__requests.filter(function (r) {"
                            " return r === '{\"FuncName\":\"GetDevicesList\"}'; }).length").toInt(), 2);

    // No devices: the empty note shows.
    evaluate(page, "window.__devices = []; window.__callbacks['DevicesChanged']([0]);");
    // Emptying the list and firing the callback again must unhide the empty note.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "document.getElementById('empty').hidden").toBool(), false, kWaitMs);
}

// Each card says what the device is, by its key (a model by its embedded
// document: "M..." a mouse's, "K..." a keyboard's), with the key below; an
// interface path of the device-access library is said briefly, whole on
// hover.
void TestStartPage::cardsNameTheDevices()
{
    const auto view = openStartPage(true);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    // The raw literal keeps the interface path's backslashes exactly as they are written.
    const QString windowsPath = R"(\\?\hid#vid_258a&pid_0012&mi_01&col02#7&3f1e2d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    // The path is turned into a one-element JSON array, and mid(1) and chopped(1) cut off the
    // brackets. What remains is a quoted, escaped string that stands as a JavaScript literal in
    // %1. The seven devices are listed in a fixed order, and both expected lists below follow it.
    evaluate(page, QStringLiteral(R"(
        window.__documents = {
          'QOX-WUV-V1.1.0': '<?xml version="1.0"?>\n<configuration Ver="M1.0" name="Tavro"></configuration>',
          'DJF-FQV-V1.5.0': '<?xml version="1.0"?>\n<configuration Ver="K2.0" name="Tavro"></configuration>'
        };
        window.__devices = [
          {"DevicePath": "/dev/hidraw5", "Version": "05AC024F"},
          {"DevicePath": "/dev/hidraw4", "Version": "258A002E"},
          {"DevicePath": "x", "Version": "0c458075"},
          {"DevicePath": %1, "Version": "QOX-WUV-V1.1.0", "Sn": "SN1"},
          {"DevicePath": "y", "Version": "DJF-FQV-V1.5.0"},
          {"DevicePath": "z", "Version": "XYZ-ABC-V9.9.9"},
          {"DevicePath": "w", "Version": "1234ABCD"}
        ];
        window.__callbacks['DevicesChanged']([0]);)")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray{windowsPath}).toJson(QJsonDocument::Compact))
                                .mid(1)
                                .chopped(1)));
    const QString titles = "Array.prototype.map.call(document.querySelectorAll('.device h2'),"
                           " function (h) { return h.textContent; }).join('|')";
    // The two keys with embedded documents take their titles from Ver: M1.0 gives Mouse and K2.0
    // gives Keyboard. XYZ-ABC-V9.9.9 has no document, so its card reads the plain Device.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, titles).toString(),
                              QString("Keyboard|2.4 GHz receiver|HFD device|Mouse|Keyboard|Device|USB device"), kWaitMs);
    const QString keys = "Array.prototype.map.call(document.querySelectorAll('.device .device-key'),"
                         " function (k) { return k.textContent; }).join('|')";
    QCOMPARE(evaluate(page, keys).toString(),
             QString("Device key 05AC024F|Device key 258A002E|Device key 0c458075|Device key QOX-WUV-V1.1.0|"
                     "Device key DJF-FQV-V1.5.0|Device key XYZ-ABC-V9.9.9|Device key 1234ABCD"));
    // Card 3 is the one holding the interface path. Its text must give the short USB form and the
    // serial label, and never the raw hid# text, while the dd title keeps the whole path for
    // hover.
    const QString mouse = evaluate(page, "document.querySelectorAll('.device')[3].innerText").toString();
    QVERIFY2(mouse.contains("USB 258A:0012, interface 1, collection 2") && mouse.contains("Serial number")
                 && !mouse.contains("hid#"),
             qPrintable(mouse));
    QCOMPARE(evaluate(page, "document.querySelectorAll('.device')[3].querySelector('dd').title").toString(),
             windowsPath);
    // A plain device-file path is shown unchanged.
    QCOMPARE(evaluate(page, "document.querySelectorAll('.device')[0].querySelector('dd').textContent").toString(),
             QString("/dev/hidraw5"));
}

// A device file the simulated device-access library refused: the page
// says why, as the log does.
void TestStartPage::refusedDeviceFileIsShown()
{
    const auto view = openStartPage(true);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    // Waits until the page has asked for the source problem once. The bridge answered that request
    // with an empty string, so the notice must still be hidden.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "window.__requests.indexOf('{\"FuncName\":\"GetDeviceSourceProblem\"}') >= 0")
                                  .toBool(), true, kWaitMs);
    QCOMPARE(evaluate(page, "document.getElementById('notice').hidden").toBool(), true);
    // The callback makes the page ask again. The notice must then show the fixed prefix followed
    // by the problem text exactly as given.
    evaluate(page, "window.__devices = []; window.__problem = '/x/devices.json: devices[2].battery: expected an "
                   "integer 0..255'; window.__callbacks['DevicesChanged']([0]);");
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "document.getElementById('notice').hidden").toBool(), false, kWaitMs);
    QCOMPARE(evaluate(page, "document.getElementById('notice').textContent").toString(),
             QString("The simulated device file was refused, so no devices are listed from it: "
                     "/x/devices.json: devices[2].battery: expected an integer 0..255"));
}

// The bridge records the raw request string, so both buttons must send exactly the text below; a
// change in key order or spacing would fail.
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
    // The press is at 100,100 on the bar, and the moves and release go to the window. The expected
    // request carries the offset from the press to the last point: 110-100 = 10 and 95-100 = -5.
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
    // Qt WebEngine needs shared OpenGL contexts to be set before the application object is
    // created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestStartPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startpage.moc"

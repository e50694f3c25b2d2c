// The real main window in each edition: its start page comes from the pack
// through the content responder, and only the "Quenor" edition runs the
// hot-key monitor, whose strokes (from a scripted stroke layer) reach a
// quick-set page as "HotKeyMsg" and, remapped, the keyboard with the screen
// in the simulated Porthaven.
#include "client/shell/EditionSettings.h"
#include "client/shell/PopWidget.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/QCefWebView.h"
#include "client/devices/DeviceKeys.h"
#include "client/devices/DeviceScanner.h"
#include "tests/hotkeys/ScriptedStrokeLayer.h"
#include "tests/support/HidPaths.h"
#include "tests/support/PageScript.h"
#include "tests/support/PageServer.h"
#include "tests/support/SimPorthaven.h"
#include "tests/support/Sleepers.h"
#include "tests/support/TestProgram.h"

#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 30000; // guards against a hang only
constexpr int kKeyboard = 1;
constexpr int kMouse = 11;

// A quick-set page that records the hot keys it hears.
const char kQuickSetPage[] = R"(<!doctype html><html><body><script>
window.heard = [];
window.listenForHotKeys = function () {
    return setMessageCallback('HotKeyMsg', function (args) { heard.push(args); return true; });
};
</script></body></html>)";

// Builds scripted stroke layers for a window and remembers them.
struct LayerMaker
{
    int made = 0;
    ScriptedStrokeLayer *last = nullptr;

    EditionSettings edition(const QString &name)
    {
        EditionSettings settings;
        settings.name = name;
        settings.strokeLayer = [this] {
            auto layer = std::make_unique<ScriptedStrokeLayer>();
            layer->ids = {{kKeyboard, QStringLiteral("HID\\VID_046D&PID_C31C&REV_6400 Office Keyboard")},
                          {kMouse, QStringLiteral("HID\\VID_046D&PID_C077\\Some Mouse")}};
            layer->hold = true;
            ++made;
            last = layer.get();
            return std::unique_ptr<StrokeLayer>(std::move(layer));
        };
        return settings;
    }
};

// The reply a script function gives.
class ReplyRecorder : public QueryCallback
{
public:
    QString reply;
    void Success(const QString &text) override { reply = QStringLiteral("ok ") + text; }
    void Failure(int code, const QString &text) override { reply = QStringLiteral("fail %1 %2").arg(code).arg(text); }
};

QString call(Window &window, const QString &function)
{
    auto recorder = std::make_shared<ReplyRecorder>();
    window.dofunc(function, QVariantMap(), recorder);
    if (!QTest::qWaitFor([&] { return !recorder->reply.isEmpty(); }, kWaitMs))
        return QStringLiteral("no reply");
    return recorder->reply;
}

QString pageText(QWebEnginePage *page, const QString &script)
{
    return runPageScript(page, script, kWaitMs).toString();
}

} // namespace

class WindowEditionTest : public QObject
{
    Q_OBJECT
public:
    WindowEditionTest(ClientHandler &client, PageServer &pages) : m_client(client), m_pages(pages) {}

private slots:
    void editionSelectsStartPageAndMonitor_data();
    void editionSelectsStartPageAndMonitor();
    void monitorStrokeReachesQuickSetPage();
    void remappedClickReachesScreenDevice();

private:
    ClientHandler &m_client;
    PageServer &m_pages;
};

void WindowEditionTest::editionSelectsStartPageAndMonitor_data()
{
    QTest::addColumn<QString>("edition");
    QTest::addColumn<bool>("monitors");
    QTest::newRow("Quenor") << "Quenor" << true;
    QTest::newRow("Tavro") << "Tavro" << false;
}

void WindowEditionTest::editionSelectsStartPageAndMonitor()
{
    QFETCH(QString, edition);
    QFETCH(bool, monitors);
    LayerMaker layers;
    Window window(m_client, DeviceSettings(), layers.edition(edition));
    QCOMPARE(window.editionName(), edition);

    // The start page is the edition's own, served from the pack (its title
    // names the edition; an address the pack lacks would end in an error page).
    const QUrl start(QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/") + edition + QStringLiteral("/client.html"));
    BrowserPage *page = window.view()->ownBrowser();
    QVERIFY(page);
    QTRY_COMPARE_WITH_TIMEOUT(page->url(), start, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(pageText(page, QStringLiteral("document.title")), edition, kWaitMs);

    // Only the monitor asks for a stroke layer and its context.
    QCOMPARE(window.hasMonitor(), monitors);
    QCOMPARE(layers.made, monitors ? 1 : 0);
    if (monitors) {
        layers.last->waitUntilHolding();
        QCOMPARE(layers.last->log, (QStringList{"context", "filters ffff 3ff"}));
    }
}

void WindowEditionTest::monitorStrokeReachesQuickSetPage()
{
    LayerMaker layers;
    Window window(m_client, DeviceSettings(), layers.edition(QStringLiteral("Quenor")));
    QVERIFY(window.hasMonitor());
    ScriptedStrokeLayer *layer = layers.last;
    QVERIFY(layer);
    layer->waitUntilHolding();

    const QUrl quickSet = m_pages.url(QStringLiteral("/quick_set.html"));
    auto *popup = new PopWidget(quickSet.toString(), 300, 200, window.popupViews(), &window);
    popup->show();
    QVERIFY(QTest::qWaitFor([&] { return m_client.recordedUrls().contains(quickSet.toString()); }, kWaitMs));
    QWebEnginePage *quick = popup->view()->ownBrowser();
    QVERIFY(runPageScript(quick, QStringLiteral("typeof listenForHotKeys"), kWaitMs) == QStringLiteral("function"));
    runPageScript(quick, QStringLiteral("listenForHotKeys()"), kWaitMs);

    // A Caps Lock press raises nothing; its release raises "F12".
    layer->push(kKeyboard, Stroke{0x3A, StrokeBits::kKeyDown, {}});
    layer->push(kKeyboard, Stroke{0x3A, StrokeBits::kKeyUp, {}});
    QTRY_COMPARE_WITH_TIMEOUT(pageText(quick, QStringLiteral("JSON.stringify(heard)")), QStringLiteral("[[\"F12\"]]"),
                              kWaitMs);
}

// With the remap switched on (the page's "GetDevicesList", then
// "SwitchMonitor"), a foreign mouse's press and release go to the keyboard
// with the screen as notices, through the window's own device layer to the
// interface that model's key names.
void WindowEditionTest::remappedClickReachesScreenDevice()
{
    SimPorthaven sim;
    const QString screenPath = hidPath(QStringLiteral("vid_276d&pid_2238&mi_02&col02"));
    sim.setDevices(QJsonArray{QJsonObject{{QStringLiteral("path"), screenPath},
                                          {QStringLiteral("model"), DeviceKeys::kScreenKeyboard + QStringLiteral(".05")}}});
    NoPause noPause;
    ScanState scanState;
    DeviceSettings devices;
    devices.sleeper = &noPause;
    devices.scanState = &scanState;
    LayerMaker layers;
    Window window(m_client, devices, layers.edition(QStringLiteral("Quenor")));
    ScriptedStrokeLayer *layer = layers.last;
    QVERIFY(layer);
    layer->waitUntilHolding();

    QVERIFY(call(window, QStringLiteral("GetDevicesList")).contains(DeviceKeys::kScreenKeyboard));
    QCOMPARE(call(window, QStringLiteral("SwitchMonitor")), QStringLiteral("ok success"));
    sim.takeJournal(); // the scan's own calls

    layer->push(kMouse, Stroke{0, StrokeBits::kLeftDown, {}});
    layer->push(kMouse, Stroke{0, StrokeBits::kLeftUp, {}});
    // A notice carries the report's first two bytes (the device layer
    // always sends two): 1, then 0 for a press and 1 for a release.
    const auto notice = [&](const QString &bytes) {
        return QStringList{QStringLiteral("dcNotifyDevice"), screenPath, QStringLiteral("-"), QStringLiteral("2"), bytes}
            .join(QLatin1Char('\t'));
    };
    const QStringList pressAndRelease{notice(QStringLiteral("01 00")), notice(QStringLiteral("01 01"))};
    QStringList journal;
    const auto journalSoFar = [&] {
        journal << sim.takeJournal();
        return journal;
    };
    QTRY_COMPARE_WITH_TIMEOUT(journalSoFar(), pressAndRelease, kWaitMs);
}

int main(int argc, char **argv)
{
    TestProgram program(argc, argv);
    PageServer pages(kQuickSetPage);
    program.handler().allowBridgeOrigin(pages.url());

    // The program's own pages, from the pack next to the executable.
    if (!program.serve(QString()))
        return 1;
    WindowEditionTest test(program.handler(), pages);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_edition.moc"

// The program end to end in the real engine: the main window with its
// dispatcher, device scan and settings translations; pages served by the
// content responder through the host mapping, from a pack built here (the
// program's own pages plus a test page); devices from the simulated
// Porthaven, whose journal shows what reached them.
#include "client/shell/Application.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/PageBridge.h"
#include "client/browser/QCefWebView.h"
#include "client/browser/BrowserEngine.h"
#include "platform/Autostart.h"
#include "platform/DeviceNoticeSource.h"
#include "platform/ScriptedFileDialogs.h"
#include "client/dispatcher/ScriptDispatcher.h"

#include "tests/support/HidPaths.h"
#include "tests/support/JournalLines.h"
#include "tests/support/LoggingPage.h"
#include "tests/support/ProgramFolders.h"
#include "tests/support/TestPack.h"
#include "tests/support/TestProgram.h"
#include "tests/support/UrlRecorder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QtTest>

namespace {

// The limit for every page load, script run and wait in this file, so a slow engine only fails a
// check instead of blocking the run.
constexpr int kWaitMs = 30000; // guards against a hang only

// The logging page with road(): one settings change as the program's pages
// make it: list the devices, then send the document.
const char kRoadScript[] = R"(<script>
window.road = function (xml) {
    ClientRequest({request: JSON.stringify({FuncName: 'GetDevicesList'}), persistent: false,
        onSuccess: function (text) {
            log.push(['listed', text]);
            ask(JSON.stringify({FuncName: 'NoticeModify', XmlConfigStr: xml}));
        },
        onFailure: function (code, text) { log.push(['fail', 'GetDevicesList', code, text]); }});
};
</script>)";

// road() calls log and ask, which its own script does not define, so it is appended after the
// logging page's markup, which has to supply them.
QByteArray testPage()
{
    return QByteArray(LoggingPage::html()) + kRoadScript;
}

// main writes the test page into the pack under this key, and init loads it through contentUrl, so
// both must use the same key.
const QString kPageKey = QStringLiteral("Tavro/e2e.html");

QString contentUrl(const QString &key)
{
    return QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/") + key;
}

// The listing, the device map and every journal line for the mouse are expected to carry this
// exact path.
const QString kMousePath = hidPath(QStringLiteral("vid_258a&pid_0012&mi_01&col02"));

// In devicesListed this record lists as Version "QOX-WUV-V1.1.0" with LastVersionNum "02", so the
// model's last dotted part is split off; battery, status and serial come back as strings.
QJsonObject mouse()
{
    return {{"path", kMousePath}, {"model", "QOX-WUV-V1.1.0.02"}, {"version", "1.02"}, {"serial", "SN0001"},
            {"battery", 80}, {"connectStatus", 1}, {"properties", QJsonObject{{"8", "01"}}}};
}

// A record with a path only: vid 1a2c with pid 0e24 lists as Version "1A2C0E24", and no other
// field is listed.
QJsonObject generic(const QString &pid)
{
    return {{"path", hidPath(QStringLiteral("vid_1a2c&pid_%1&col03").arg(pid))}};
}

using LoggingPage::literal;

// Compact JSON is what the page sends and what entriesFor matches on, so the expected request must
// be built through the same function.
QString request(QJsonObject call)
{
    return QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The UsbId value is the mouse's listed Version, so each document built here is aimed at the
// mouse.
QString settingsDoc(const QString &body)
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"QOX-WUV-V1.1.0\"/>%1</configuration>")
        .arg(body);
}

} // namespace

// init reloads the test page and empties its log before each slot, so no slot depends on what an
// earlier one logged.
class EndToEnd : public QObject
{
    Q_OBJECT
public:
    explicit EndToEnd(const ProgramFolders &folders) : m_folders(folders) {}

private slots:
    void initTestCase();
    void init();

    void devicesListed();
    void settingsReachTheDevice_data();
    void settingsReachTheDevice();
    void scriptFunctions_data();
    void scriptFunctions();
    void autoRunEntry();
    void startPageRedrawsOnDeviceNotice();
    void showCommandRestoresWindow();
    void importedScreenImageIsShown();

private:
    Window *window() const { return mainWindow(); }
    BrowserPage *page() const { return window()->view()->ownBrowser(); }
    bool load(const QUrl &url) { return TestProgram::loadInMainWindow(url, kWaitMs); }
    // Each call wraps the current page in a fresh PageLog; no page state is kept on this side.
    QVariant js(const QString &script);
    QJsonArray log();
    // The log entries whose second field is `request`.
    QJsonArray entriesFor(const QString &request);
    // Sends one more query that is always answered and waits for it, so
    // every query the page sent before has been served.
    bool roundTrip();
    bool writeDevices(const QJsonArray &devices) { return m_folders.writeDevices(devices); }
    // Taken before an action, so journalFrom gets only the lines that action produced.
    qint64 journalSize() const { return m_folders.journalSize(); }
    // Scans list the devices; only what the translation did is compared.
    QStringList journalFrom(qint64 offset) const { return m_folders.deviceCallsFrom(offset); }

    const ProgramFolders &m_folders;
    // Collects the URLs the program hands out for these schemes; init clears it and
    // scriptFunctions compares it with each row's expected list.
    UrlRecorder m_recorder{{"file", "http", "https"}};
    ScriptedFileDialogs m_dialogs;
    // Raised by each round trip, so every marker query has unique text and its reply cannot be
    // confused with an earlier one.
    int m_marker = 0;
};

QVariant EndToEnd::js(const QString &script)
{
    return PageLog(page(), kWaitMs).js(script);
}

QJsonArray EndToEnd::log()
{
    return PageLog(page(), kWaitMs).entries();
}

QJsonArray EndToEnd::entriesFor(const QString &request)
{
    return PageLog(page(), kWaitMs).entriesFor(request);
}

bool EndToEnd::roundTrip()
{
    // IsFirstStart is answered every time, unlike NoticeModify or unknown functions, which makes
    // it usable as a flush of the queries already sent.
    return PageLog(page(), kWaitMs).roundTrip(request({{"FuncName", "IsFirstStart"}, {"Marker", ++m_marker}}));
}

void EndToEnd::initTestCase()
{
    QVERIFY(window());
    // Exactly these two devices are what devicesListed expects; startPageRedrawsOnDeviceNotice
    // puts this list back when it ends.
    QVERIFY(writeDevices({mouse(), generic("0e24")}));
}

void EndToEnd::init()
{
    m_recorder.opened.clear();
    // The main view becomes the client handler's listener again before every load.
    appClientHandler->setCurrentListener(window()->view());
    QVERIFY(load(QUrl(contentUrl(kPageKey))));
    // Offered by the content host alone: no other origin was allowed.
    QCOMPARE(appClientHandler->bridgeOrigins().size(), 1);
    // The round trip shows the channel answers; clearing the log afterwards makes counts such as
    // the two entries in settingsReachTheDevice start from zero.
    QVERIFY(roundTrip());
    js("log.length = 0");
}

void EndToEnd::devicesListed()
{
    const QString list = request({{"FuncName", "GetDevicesList"}});
    js(QStringLiteral("ask(%1)").arg(literal(list)));
    QVERIFY(QTest::qWaitFor([&] { return !entriesFor(list).isEmpty(); }, kWaitMs));
    // The expected reply is JSON text inside a JSON string, so each backslash of the path appears
    // doubled.
    const QString path = QString(kMousePath).replace("\\", "\\\\");
    const QString expected = "[{\"Version\":\"1A2C0E24\"},{\"Battery\":\"80\",\"BluetoothVersion\":\"1.02\","
                             "\"ConnectStatus\":\"1\",\"DevicePath\":\"" + path + "\",\"LastVersionNum\":\"02\","
                             "\"ProfileCount\":\"4\",\"Sn\":\"SN0001\",\"Version\":\"QOX-WUV-V1.1.0\"}]";
    // An answered query is logged as [status, request, reply text].
    QCOMPARE(entriesFor(list).at(0).toArray(), (QJsonArray{"ok", list, expected}));

    const auto records = window()->deviceMap().snapshot();
    QCOMPARE(records->keys(), (QStringList{"1A2C0E24", "QOX-WUV-V1.1.0"}));
    QCOMPARE(records->value("QOX-WUV-V1.1.0").value("DevicePath").toString(), kMousePath);
    QCOMPARE(records->value("1A2C0E24"), (QJsonObject{{"Version", "1A2C0E24"}}));
}

void EndToEnd::settingsReachTheDevice_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QString>("reply");       // "=" stands for the document itself

    // The hot key reaches property 20 as a single 15-byte write on the mouse's path.
    QTest::newRow("hot key written")
        << settingsDoc("<key name=\"Button10\" index=\"20\" length=\"15\" playtype=\"0\" playcount=\"1\" "
                       "playdelay=\"0\" action=\"set\"><fun type=\"HOTKEY\" task=\"Ctrl+A\"/></key>")
        << QStringList{JournalLines::write(kMousePath, 20, 15, "01 00 01 00 00 00 00 00 00 00 00 02 01 04 00")} << "=";
    QTest::newRow("rewritten model key, text beyond ASCII")
        << settingsDoc("<key name=\"Button10\" index=\"20\" length=\"15\" playtype=\"0\" playcount=\"1\" "
                       "playdelay=\"0\" action=\"set\"><fun type=\"MOUSE\" task=\"单击右键()\"/></key>")
               .replace("QOX-WUV-V1.1.0", "QOX-WUV-V1.1.0.6")
        << QStringList{JournalLines::write(kMousePath, 20, 15, "01 00 01 00 00 00 00 00 00 00 00 01 02 00 00")} << "=";
    // A get reads property 8, one byte, which the journal shows as 01; the reply is a rebuilt
    // document, with the UsbId key and the read value "1".
    QTest::newRow("reset flag read back")
        << settingsDoc("<key name=\"ResetFlg\" index=\"8\" length=\"1\" action=\"get\"/>")
        << QStringList{JournalLines::line("dcReadProperty", kMousePath, 8, 1, "01")}
        << "\n<configuration Ver=\"M1.0\" name=\"Tavro\">\n"
           "\t<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"QOX-WUV-V1.1.0\" />\n"
           "\t<key name=\"ResetFlg\" index=\"8\" length=\"1\"  value=\"1\" />\n"
           "</configuration>\n";
}

void EndToEnd::settingsReachTheDevice()
{
    QFETCH(QString, document);
    QFETCH(QStringList, journal);
    QFETCH(QString, reply);
    // Rows that echo the document use "=" so they do not have to repeat the document text.
    if (reply == "=")
        reply = document;

    // This registers the page for OnNotifySaveXml; the call itself returns nothing.
    QCOMPARE(js("typeof listen('OnNotifySaveXml')").toString(), QStringLiteral("undefined"));
    const qint64 offset = journalSize();
    js(QStringLiteral("road(%1)").arg(literal(document)));
    // One entry is road's own 'listed' from GetDevicesList, the other is the OnNotifySaveXml event
    // with the reply.
    QTRY_COMPARE_WITH_TIMEOUT(log().size(), 2, kWaitMs);
    const QJsonArray entries = log();
    QCOMPARE(entries.at(0).toArray().at(0).toString(), QStringLiteral("listed"));
    QCOMPARE(entries.at(1).toArray(), (QJsonArray{"OnNotifySaveXml", QJsonArray{reply}}));
    // The journal is compared only after the event has arrived.
    QCOMPARE(journalFrom(offset), journal);
    QVERIFY(roundTrip());
    QCOMPARE(log().size(), 3); // "NoticeModify" itself is never answered
}

void EndToEnd::scriptFunctions_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // a pattern for the answer's entry; empty: no reply
    QTest::addColumn<QList<QUrl>>("opened");

    // The D2.0 resource is the expected answer to GetLocalConf with that name.
    QFile drive(":/drive/D2.0");
    QVERIFY(drive.open(QIODevice::ReadOnly));
    const QString d20 = QString::fromUtf8(drive.readAll());
    QVERIFY(!d20.isEmpty());
    QVERIFY(QFile::exists(":/qtwebchannel/qwebchannel.js")); // a real document outside the folder

    // The escaped text matches only the exact entry ["ok", request, text].
    auto exact = [](const QString &call, const QString &text) {
        return QRegularExpression::escape(compact(QJsonArray{"ok", call, text}));
    };
    auto row = [](const char *name, const QJsonObject &call) {
        return std::make_pair(name, request(call));
    };

    const auto first = row("IsFirstStart", {{"FuncName", "IsFirstStart"}});
    QTest::newRow(first.first) << first.second << exact(first.second, "0") << QList<QUrl>();
    const auto conf = row("GetLocalConf, a document", {{"FuncName", "GetLocalConf"}, {"Name", "D2.0"}});
    QTest::newRow(conf.first) << conf.second << exact(conf.second, d20) << QList<QUrl>();
    // Names that climb out of the folder with ".." or backslashes, and a missing name, are all
    // answered "ok" with empty text.
    for (const char *name : {"../qtwebchannel/qwebchannel.js", "../drive/../qtwebchannel/qwebchannel.js",
                             "..\\qtwebchannel\\qwebchannel.js", "missing.xml"}) {
        const auto out = row(name, {{"FuncName", "GetLocalConf"}, {"Name", name}});
        QTest::newRow(qPrintable(QStringLiteral("GetLocalConf %1").arg(name))) << out.second << exact(out.second, "")
                                                                               << QList<QUrl>();
    }
    const auto perf = row("GetPerformance", {{"FuncName", "GetPerformance"}});
    // The reply is a JSON array of five strings, each a number with two decimals, for example
    // ["12.50","3.00","0.25","1.00","7.75"].
    QTest::newRow(perf.first) << perf.second
                              << QRegularExpression::escape("[\"ok\"," + literal(perf.second) + ",")
                                     + R"("\[(\\"\d+\.\d\d\\",){4}\\"\d+\.\d\d\\"\]"\])"
                              << QList<QUrl>();
    // A file URL is answered like any other, but the expected list stays empty, so nothing reaches
    // the recorder for it.
    const auto file = row("OpenUrl, a local file", {{"FuncName", "OpenUrl"}, {"Url", "file:///etc/passwd"}});
    QTest::newRow(file.first) << file.second << exact(file.second, "open successed") << QList<QUrl>();
    const auto web = row("OpenUrl, a web address", {{"FuncName", "OpenUrl"}, {"Url", "https://example.invalid/a"}});
    QTest::newRow(web.first) << web.second << exact(web.second, "open successed")
                             << QList<QUrl>{QUrl("https://example.invalid/a")};
    // Here and in the next two rows no answer is expected; scriptFunctions checks that the query
    // stays pending.
    const auto unknown = row("unknown function", {{"FuncName", "NoSuchFunction"}});
    QTest::newRow(unknown.first) << unknown.second << QString() << QList<QUrl>();
    const auto modify = row("NoticeModify", {{"FuncName", "NoticeModify"}, {"XmlConfigStr", "<configuration/>"}});
    QTest::newRow(modify.first) << modify.second << QString() << QList<QUrl>();
    // Text that is not JSON at all.
    QTest::newRow("not a call") << "IsFirstStart" << QString() << QList<QUrl>();
}

void EndToEnd::scriptFunctions()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(QList<QUrl>, opened);
    js(QStringLiteral("ask(%1)").arg(literal(request)));
    QVERIFY(roundTrip());
    const QJsonArray entries = entriesFor(request);
    if (reply.isEmpty()) {
        QCOMPARE(entries.size(), 0);
        QCOMPARE(page()->bridge()->pendingCount(), 1); // left pending, not failed
    } else {
        QCOMPARE(entries.size(), 1);
        const QString entry = compact(entries.at(0).toArray());
        // The pattern is anchored at both ends; on failure the first 300 characters of the entry
        // are shown.
        QVERIFY2(QRegularExpression("^" + reply + "$").match(entry).hasMatch(), qPrintable(entry.left(300)));
    }
    QCOMPARE(m_recorder.opened, opened);
}

void EndToEnd::autoRunEntry()
{
    // The autostart entry lies in the test's config folder, not in the user's.
    const QString path = m_folders.config() + "/autostart/KVRSetup.desktop";
    const auto entry = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The entry must not exist before the first call, so the call is what creates it.
    QVERIFY(!QFile::exists(path));
    js(QStringLiteral("ask(%1)").arg(literal(request({{"FuncName", "SetAutoRun"}, {"boolAutonRun", 1}}))));
    QVERIFY(roundTrip());
    QString text = entry();
    QVERIFY2(text.contains("\nExec=" + Autostart::execArgument(QCoreApplication::applicationFilePath()) + "\n"),
             qPrintable(text));
    QVERIFY(text.contains("\nHidden=false\n"));
    // Off keeps the entry, without a command and hidden from the desktop.
    js(QStringLiteral("ask(%1)").arg(literal(request({{"FuncName", "SetAutoRun"}, {"boolAutonRun", "0"}}))));
    QVERIFY(roundTrip());
    text = entry();
    QVERIFY2(text.contains("\nExec=\n") && text.contains("\nHidden=true\n"), qPrintable(text));
    QCOMPARE(log().size(), 2); // the round trips only
}

void EndToEnd::startPageRedrawsOnDeviceNotice()
{
    // The start page replaces the test page for this slot only; the next init loads the test page
    // again.
    QVERIFY(load(Window::startUrl(window()->editionName())));
    const auto cards = [this] { return js("document.querySelectorAll('.device').length").toInt(); };
    QTRY_COMPARE_WITH_TIMEOUT(cards(), 2, kWaitMs);

    auto *notices = new InjectedDeviceNoticeSource;
    window()->setDeviceNoticeSource(notices);
    window()->startDeviceNotices();
    // The device file changes before the notice is injected, so the rescan it starts finds the
    // third device, pid 0e25, listed as 1A2C0E25.
    QVERIFY(writeDevices({mouse(), generic("0e24"), generic("0e25")}));
    notices->inject("add", "usb_interface");
    QTRY_COMPARE_WITH_TIMEOUT(cards(), 3, kWaitMs);
    QVERIFY(window()->deviceMap().snapshot()->contains("1A2C0E25"));

    QVERIFY(writeDevices({mouse()}));
    notices->inject("remove", "usb_interface");
    QTRY_COMPARE_WITH_TIMEOUT(cards(), 1, kWaitMs);
    // The card left over is the mouse's, shown by its serial.
    QVERIFY(js("document.querySelector('.device').innerText").toString().contains("SN0001"));

    // Restores the two devices that later slots expect.
    QVERIFY(writeDevices({mouse(), generic("0e24")}));
}

void EndToEnd::showCommandRestoresWindow()
{
    window()->showNormal();
    // Normal first, then minimized, so the window is in a known state before the command.
    window()->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(window()->isMinimized(), kWaitMs);
    Application::instance()->executeCommand("show");
    QTRY_VERIFY_WITH_TIMEOUT(!window()->isMinimized(), kWaitMs);
    QVERIFY(window()->isVisible());
    // Any other command leaves the window as it is.
    window()->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(window()->isMinimized(), kWaitMs);
    Application::instance()->executeCommand("hide");
    // Checked at once, not with a wait: hide must leave the window minimized.
    QVERIFY(window()->isMinimized());
    Application::instance()->executeCommand("show");
    QTRY_VERIFY_WITH_TIMEOUT(!window()->isMinimized(), kWaitMs);
}

void EndToEnd::importedScreenImageIsShown()
{
    // The user picks a 320x172 image; the page shows the copy the program
    // made in the screen folder, asked for as the page asks for it.
    QImage picked(320, 172, QImage::Format_RGB32);
    picked.fill(QColor(10, 200, 30));
    const QString pickedPath = m_folders.root.filePath("picked.png");
    QVERIFY(picked.save(pickedPath, "PNG"));
    // The dispatcher gets these scripted dialogs instead of a real one, and the first answer is
    // the picked file.
    m_dialogs.queueAnswer(pickedPath);
    window()->dispatcher().setFileDialogs(&m_dialogs);
    const QString open = request({{"FuncName", "OpenFileDialog"}});
    js(QStringLiteral("ask(%1)").arg(literal(open)));
    QTRY_COMPARE_WITH_TIMEOUT(entriesFor(open).size(), 1, kWaitMs);
    const QJsonArray answer = entriesFor(open).at(0).toArray();
    QCOMPARE(answer.at(0).toString(), QString("ok"));
    const QString name = answer.at(2).toString();
    // The copy's name is screen_ followed by one to three digits and .png.
    QVERIFY2(QRegularExpression("^screen_\\d{1,3}\\.png$").match(name).hasMatch(), qPrintable(name));
    // The copy lies in the application folder, which is the test's own.
    const QString copy = QCoreApplication::applicationDirPath() + "/screen/" + name;
    // A scope guard: the copy is removed even when a check below returns early.
    const std::unique_ptr<const QString, void (*)(const QString *)> removeCopy(
        &copy, [](const QString *path) { QFile::remove(*path); });
    QVERIFY(QFile::exists(copy));

    // The image is loaded the way the page does it, through /local/screen/, then drawn to a canvas
    // so one pixel can be read.
    js(QStringLiteral("var image = new Image();"
                      "image.onload = function () {"
                      "  var canvas = document.createElement('canvas');"
                      "  canvas.width = image.naturalWidth; canvas.height = image.naturalHeight;"
                      "  var context = canvas.getContext('2d'); context.drawImage(image, 0, 0);"
                      "  var p = context.getImageData(5, 5, 1, 1).data;"
                      "  log.push(['image', image.naturalWidth, image.naturalHeight, p[0], p[1], p[2]]); };"
                      "image.onerror = function () { log.push(['image failed']); };"
                      "image.src = '/local/screen/' + %1;")
           .arg(literal(name)));
    // Two entries: the OpenFileDialog answer and the image entry.
    QTRY_COMPARE_WITH_TIMEOUT(log().size(), 2, kWaitMs);
    // The copy keeps the 320x172 size, and its pixel at (5, 5) keeps the fill colour 10, 200, 30.
    QCOMPARE(compact(log().last().toArray()), compact(QJsonArray{"image", 320, 172, 10, 200, 30}));
}

int main(int argc, char **argv)
{
    ProgramFolders folders;
    // Everything the program writes stays in the test's folders.
    folders.useInEnvironment();
    TestProgram program(argc, argv);

    // The engine brought up as the program does, with the test's pack.
    if (!writeTestPack(folders.pack(), kPageKey, testPage())) {
        qCritical("cannot write the test pack");
        return 1;
    }
    // The engine serves the pack built above; without the main window no slot could run.
    if (!program.serve(folders.pack()) || !program.startMainWindow(kWaitMs))
        return 1;
    EndToEnd test(folders);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_pages.moc"

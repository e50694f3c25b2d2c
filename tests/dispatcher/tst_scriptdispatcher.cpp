/*
 * Drives the script dispatcher through DispatcherFixture: each test sends a JSON request text such
 * as {"FuncName":...}, then compares the reply string and the fake host's log of side effects.
 * Replies are written as "-" for none, "S:text" for success and "F0:text" for failure, and the log
 * joins host calls with ";". Data-driven slots pair a _data table with a test that fetches its
 * columns, and each test builds its own fixture, so every row starts from the fixture's initial
 * state. Other slots check argument-to-text conversion, scaled pop-up sizes, monitor switching,
 * dialog folder memory, which calls run at once, and an edition built from null role objects.
 */
#include "DispatcherFixture.h"

#include "client/dispatcher/ScriptArguments.h"
#include "client/shell/startup.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Each slot named X_data fills a table, and QtTest runs X once per row; slots without a _data twin
// run once.
class TestScriptDispatcher : public QObject
{
    Q_OBJECT
private slots:
    void dispatch_data();
    void dispatch();
    void deviceSourceProblem();
    void argumentText_data();
    void argumentText();
    void firstStartOnFirstRun();
    void openView_data();
    void openView();
    void showClientAndCloseX();
    void devicesList_data();
    void devicesList();
    void switchMonitor_data();
    void switchMonitor();
    void dialogFolder_data();
    void dialogFolder();
    void openMp3Ex();
    void getPerformance();
    void badInputNeverCrashes_data();
    void badInputNeverCrashes();
    void runNowUnlessDialog_data();
    void runNowUnlessDialog();
    void editionWithoutMonitorUpdatesOrMusic_data();
    void editionWithoutMonitorUpdatesOrMusic();
};

// An "OpenView" call for a page of the content server.
static QString openViewCall(const char *page, int width = 1, int height = 1)
{
    // Builds the request on the content host macro, so a row varies only the page and size; the
    // defaults give a 1×1 view, and callers can cut pieces out of the returned text, as the
    // missing-Height row does.
    return QStringLiteral("{\"FuncName\":\"OpenView\",\"Url\":\"http://%1/%2\",\"Width\":%3,\"Height\":%4}")
        .arg(QLatin1String(TAVRO_CONTENT_HOST), QLatin1String(page)).arg(width).arg(height);
}

// Expected contents of the embedded document named "TestDoc"; GetLocalConf must return exactly
// this text after "S:".
static const QString kDoc = QStringLiteral("<keyboard>\n  <key name=\"A\" vk=\"65\"/>\n</keyboard>\n");

// Each row names the raw request, the expected reply and the expected host log; an empty effects
// string means the host logged nothing.
void TestScriptDispatcher::dispatch_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");   // "-" none, "S:text", "F0:text"
    QTest::addColumn<QString>("effects"); // host calls and opened URLs, ";"-joined

    // Calls that reach no function stay pending.
    QTest::newRow("not JSON") << "hello" << "-" << "";
    // Valid JSON that is not an object is handled like text that fails to parse: no reply and no
    // host call.
    QTest::newRow("JSON array") << R"([{"FuncName":"IsFirstStart"}])" << "-" << "";
    QTest::newRow("no FuncName") << R"({"Name":"TestDoc"})" << "-" << "";
    QTest::newRow("unknown name") << R"({"FuncName":"Nope"})" << "-" << "";
    QTest::newRow("names are case-sensitive") << R"({"FuncName":"isfirststart"})" << "-" << "";
    // FuncName must be a string; a number matches no name, even though the argument-text rules
    // would turn 26 into "26".
    QTest::newRow("numeric FuncName") << R"({"FuncName":26})" << "-" << "";

    // OpenUrl: web and mail addresses open, others do not; the reply is the same.
    QTest::newRow("OpenUrl without Url") << R"({"FuncName":"OpenUrl"})" << "-" << "";
    // OpenUrl answers "open successed" whenever Url is present, even when the address is refused;
    // in these rows only http, https and mailto add an "open" entry to the host log.
    QTest::newRow("OpenUrl http") << R"({"FuncName":"OpenUrl","Url":"http://example.com/a?b=1"})"
                                  << "S:open successed" << "open http://example.com/a?b=1";
    QTest::newRow("OpenUrl https") << R"({"FuncName":"OpenUrl","Url":"https://example.com/"})"
                                   << "S:open successed" << "open https://example.com/";
    QTest::newRow("OpenUrl mailto") << R"({"FuncName":"OpenUrl","Url":"mailto:help@example.com"})"
                                    << "S:open successed" << "open mailto:help@example.com";
    QTest::newRow("OpenUrl local file not opened") << R"({"FuncName":"OpenUrl","Url":"file:///etc/passwd"})"
                                                   << "S:open successed" << "";
    QTest::newRow("OpenUrl bare path not opened") << R"({"FuncName":"OpenUrl","Url":"/usr/bin/xterm"})"
                                                  << "S:open successed" << "";
    QTest::newRow("OpenUrl other scheme not opened") << R"({"FuncName":"OpenUrl","Url":"smb://host/share"})"
                                                     << "S:open successed" << "";
    // A JSON null still counts as a present Url member: the reply comes but nothing opens, unlike
    // the row without Url, which gets no reply at all.
    QTest::newRow("OpenUrl null Url is present") << R"({"FuncName":"OpenUrl","Url":null})"
                                                 << "S:open successed" << "";
    // OpenUpdateExe logs a host call and sends no reply.
    QTest::newRow("OpenUpdateExe") << R"({"FuncName":"OpenUpdateExe"})" << "-" << "openUpdateExe";

    // Start-up state and embedded documents.
    QTest::newRow("IsFirstStart") << R"({"FuncName":"IsFirstStart"})" << "S:0" << "";
    // The default fixture is not a first run, so FirstStart answers with empty success text and
    // does not ask the host to quit; compare firstStartOnFirstRun.
    QTest::newRow("FirstStart not first run") << R"({"FuncName":"FirstStart"})" << "S:" << "";
    QTest::newRow("GetLocalConf") << R"({"FuncName":"GetLocalConf","Name":"TestDoc"})" << "S:" + kDoc << "";
    QTest::newRow("GetLocalConf no such document") << R"({"FuncName":"GetLocalConf","Name":"D9.9"})" << "S:" << "";
    QTest::newRow("GetLocalConf without Name") << R"({"FuncName":"GetLocalConf"})" << "S:" << "";
    // Names that climb out of the document folder with "..", backslashes or a root path read
    // nothing and reply with empty success, the same as a missing document.
    QTest::newRow("GetLocalConf leaving the folder") << R"({"FuncName":"GetLocalConf","Name":"../outside/secret"})"
                                                     << "S:" << "";
    QTest::newRow("GetLocalConf backslash") << R"({"FuncName":"GetLocalConf","Name":"..\\outside\\secret"})"
                                            << "S:" << "";
    QTest::newRow("GetLocalConf absolute") << R"({"FuncName":"GetLocalConf","Name":"/:/outside/secret"})"
                                           << "S:" << "";

    // Monitor, devices and music through the host.
    QTest::newRow("GetMonitorStatus without monitor") << R"({"FuncName":"GetMonitorStatus"})" << "S:off" << "";
    // The default fixture has no screen device, so the switch fails with the "F0:" prefix and logs
    // nothing.
    QTest::newRow("SwitchMonitor without screen device") << R"({"FuncName":"SwitchMonitor"})" << "F0:failed" << "";
    // Listing devices asks the host to refresh first; with no devices the reply is an empty JSON
    // array.
    QTest::newRow("GetDevicesList empty") << R"({"FuncName":"GetDevicesList"})" << "S:[]" << "refreshDevices";
    QTest::newRow("GetDeviceSourceProblem, none") << R"({"FuncName":"GetDeviceSourceProblem"})" << "S:" << "";
    QTest::newRow("GetMusicInfo") << R"({"FuncName":"GetMusicInfo"})" << R"(S:{"title":"none"})" << "";
    // RGBMusicPlay rejects PlayMusic when Url is empty or missing, while PlayAudio, a few rows
    // below, passes the same event through with empty Url and Ver fields.
    QTest::newRow("RGBMusicPlay PlayMusic empty Url") << R"({"FuncName":"RGBMusicPlay","Event":"PlayMusic","Url":""})"
                                                      << "F0:PlayMusic needs a Url" << "";
    QTest::newRow("RGBMusicPlay PlayMusic without Url") << R"({"FuncName":"RGBMusicPlay","Event":"PlayMusic"})"
                                                        << "F0:PlayMusic needs a Url" << "";
    QTest::newRow("RGBMusicPlay PlayMusic") << R"({"FuncName":"RGBMusicPlay","Event":"PlayMusic","Url":"a.mp3","Ver":2})"
                                            << "S:RGBMusicPlay success" << "music(PlayMusic|a.mp3|2)";
    QTest::newRow("PlayAudio PlayMusic without Url") << R"({"FuncName":"PlayAudio","Event":"PlayMusic"})"
                                                     << "S:Play success" << "music(PlayMusic||)";
    QTest::newRow("PlayAudio PauseMusic") << R"({"FuncName":"PlayAudio","Event":"PauseMusic"})"
                                          << "S:Play success" << "music(PauseMusic)";
    QTest::newRow("RGBMusicPlay ResumeMusic") << R"({"FuncName":"RGBMusicPlay","Event":"ResumeMusic"})"
                                              << "S:RGBMusicPlay success" << "music(ResumeMusic)";
    QTest::newRow("PlayAudio PlayLoopMusic") << R"({"FuncName":"PlayAudio","Event":"PlayLoopMusic"})"
                                             << "S:Play success" << "music(PlayLoopMusic)";
    QTest::newRow("PlayAudio SeekPosition number") << R"({"FuncName":"PlayAudio","Event":"SeekPosition","RefreshPosition":12})"
                                                   << "S:Play success" << "music(SeekPosition|12)";
    // A RefreshPosition that is not a number becomes 0, unlike L and R in the next rows, which
    // reach the host as their argument text ("1", "0", "0.5", "true").
    QTest::newRow("PlayAudio SeekPosition not a number") << R"({"FuncName":"PlayAudio","Event":"SeekPosition","RefreshPosition":"x"})"
                                                         << "S:Play success" << "music(SeekPosition|0)";
    QTest::newRow("PlayAudio SetMute") << R"({"FuncName":"PlayAudio","Event":"SetMute","L":1,"R":"0"})"
                                       << "S:Play success" << "music(SetMute|1|0)";
    QTest::newRow("RGBMusicPlay SetPlayerVolume") << R"({"FuncName":"RGBMusicPlay","Event":"SetPlayerVolume","L":0.5,"R":true})"
                                                  << "S:RGBMusicPlay success" << "music(SetPlayerVolume|0.5|true)";
    // An unknown or wrongly cased Event still gets the function's success reply but makes no music
    // call.
    QTest::newRow("PlayAudio unknown event") << R"({"FuncName":"PlayAudio","Event":"Dance"})" << "S:Play success" << "";
    QTest::newRow("PlayAudio event case-sensitive") << R"({"FuncName":"PlayAudio","Event":"pausemusic"})"
                                                    << "S:Play success" << "";

    // Work of other subsystems: a hook call and no reply.
    QTest::newRow("NoticeModify") << R"({"FuncName":"NoticeModify","XmlConfigStr":"<configuration/>"})"
                                  << "-" << "noticeModify(<configuration/>)";
    // A missing document is still forwarded to the hook, as empty text.
    QTest::newRow("NoticeModify without document") << R"({"FuncName":"NoticeModify"})" << "-" << "noticeModify()";
    QTest::newRow("NoticeMacoModify") << R"({"FuncName":"NoticeMacoModify","Ver":"D3.0","MacroArr":"[1]"})"
                                      << "-" << "noticeMacroModify(D3.0|[1])";
    // An array MacroArr becomes empty text, following the argument-text rule for objects and
    // arrays, while the numeric Ver becomes "3".
    QTest::newRow("NoticeMacoModify array argument") << R"({"FuncName":"NoticeMacoModify","Ver":3,"MacroArr":[1,2]})"
                                                     << "-" << "noticeMacroModify(3|)";
    QTest::newRow("ExecuteUpdateFirmware") << R"({"FuncName":"ExecuteUpdateFirmware","Version":"258A002E","FilePath":"f.bin"})"
                                           << "-" << "executeUpdateFirmware(258A002E|f.bin)";
    QTest::newRow("ExecuteUpdateClient") << R"({"FuncName":"ExecuteUpdateClient","FilePath":"u.pkg"})"
                                         << "-" << "executeUpdateClient(u.pkg)";
    QTest::newRow("OpenUpdateDirectory") << R"({"FuncName":"OpenUpdateDirectory","FilePath":"u.pkg"})"
                                         << "-" << "openUpdateDirectory(u.pkg)";

    // Functions of this shell that give no reply, or a fixed one.
    QTest::newRow("ShowClient") << R"({"FuncName":"ShowClient"})" << "-" << "";
    // ShowClient and CloseX act on the host window, not on the host log; showClientAndCloseX
    // checks what they do.
    QTest::newRow("CloseX") << R"({"FuncName":"CloseX"})" << "-" << "";
    // CloseView reaches the host log but sends no reply.
    QTest::newRow("CloseView") << R"({"FuncName":"CloseView"})" << "-" << "closeView";
    // With Height cut from the request, no view opens and no reply is sent.
    QTest::newRow("OpenView missing Height") << openViewCall("a").replace(QStringLiteral(",\"Height\":1"), QString())
                                             << "-" << "";
    QTest::newRow("SetAutoRun") << R"({"FuncName":"SetAutoRun","boolAutonRun":1})" << "-" << "";
    QTest::newRow("ScreenImageDownload") << R"({"FuncName":"ScreenImageDownload","FilePath":"screen/none.png"})"
                                         << "-" << "";
    // Base64 that cannot be decoded yields empty success text and writes no file to the
    // application folder, which dispatch checks after every row.
    QTest::newRow("SaveImageTemp undecodable") << R"({"FuncName":"SaveImageTemp","ImageName":"a","ImageBase64Data":"!!"})"
                                               << "S:" << "";
    // A name containing ".." is refused the same way, with empty success text.
    QTest::newRow("ImageConvBin refused name") << R"({"FuncName":"ImageConvBin","ImageName":"../a.png"})" << "S:" << "";
    QTest::newRow("SaveCommand without CommandString") << R"({"FuncName":"SaveCommand"})" << "-" << "";
    QTest::newRow("SaveProfile without CommandString") << R"({"FuncName":"SaveProfile"})" << "-" << "";
    // No answer is queued on the fixture's dialogs, so each dialog in these rows is cancelled and
    // the function sends no reply.
    QTest::newRow("LoadCommand cancelled") << R"({"FuncName":"LoadCommand"})" << "-" << "";
    QTest::newRow("LoadProfile cancelled") << R"({"FuncName":"LoadProfile"})" << "-" << "";
    QTest::newRow("SaveCommand cancelled") << R"({"FuncName":"SaveCommand","CommandString":"{}"})" << "-" << "";
    QTest::newRow("OpenFileDialog cancelled") << R"({"FuncName":"OpenFileDialog"})" << "-" << "";
    // A cancelled music dialog still replies, with an empty file list.
    QTest::newRow("OpenMP3Ex cancelled") << R"({"FuncName":"OpenMP3Ex"})" << "S:[]" << "";
}

// Runs one row of dispatch_data: it checks the reply, then the host log, then that the application
// folder holds no files.
void TestScriptDispatcher::dispatch()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(QString, effects);
    // A new fixture per row keeps the host log to this request's effects alone.
    DispatcherFixture f;
    QCOMPARE(f.call(request), reply);
    // The APP placeholder lets a row name paths inside the temporary application folder, whose
    // location is known only at run time.
    effects.replace(QStringLiteral("APP"), f.appFolder());
    QCOMPARE(f.host.log.join(QLatin1Char(';')), effects);
    // Nothing here may write into the application folder.
    QCOMPARE(QDir(f.appFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

// The start page asks why the device-access library lists no devices from
// its device file, and shows the answer.
void TestScriptDispatcher::deviceSourceProblem()
{
    // The host's problem text comes back unchanged after "S:", and no host call is logged.
    DispatcherFixture f;
    f.host.sourceProblem = QStringLiteral("/x/devices.json: devices[2].battery: expected an integer 0..255");
    QCOMPARE(f.call(R"({"FuncName":"GetDeviceSourceProblem"})"),
             QStringLiteral("S:/x/devices.json: devices[2].battery: expected an integer 0..255"));
    QCOMPARE(f.host.log, QStringList());
}

// Covers how ScriptArguments::text turns each JSON member type into text: scalars keep their JSON
// spelling, while null, objects, arrays and a missing member all give empty text.
void TestScriptDispatcher::argumentText_data()
{
    QTest::addColumn<QString>("member"); // JSON text of the member, empty for missing
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << R"("abc")" << "abc";
    QTest::newRow("integer") << "12" << "12";
    QTest::newRow("negative") << "-3" << "-3";
    QTest::newRow("fraction") << "1.5" << "1.5";
    QTest::newRow("true") << "true" << "true";
    QTest::newRow("false") << "false" << "false";
    QTest::newRow("null") << "null" << "";
    QTest::newRow("object") << R"({"a":1})" << "";
    QTest::newRow("array") << "[1,2]" << "";
    QTest::newRow("missing") << "" << "";
}

void TestScriptDispatcher::argumentText()
{
    QFETCH(QString, member);
    QFETCH(QString, text);
    // An empty member column builds an object with no "v" at all, so the missing case stays
    // distinct from an explicit null.
    const QString json = member.isEmpty() ? QStringLiteral("{}") : QStringLiteral("{\"v\":%1}").arg(member);
    const QVariantMap args = QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
    QCOMPARE(ScriptArguments::text(args, QStringLiteral("v")), text);
}

// With the fixture built for a first run, IsFirstStart answers "S:1", and FirstStart sends no
// reply but asks the host to quit.
void TestScriptDispatcher::firstStartOnFirstRun()
{
    DispatcherFixture f(true);
    const QString isFirst = f.call(R"({"FuncName":"IsFirstStart"})");
    const QString first = f.call(R"({"FuncName":"FirstStart"})");
    QCOMPARE(isFirst, QStringLiteral("S:1"));
    QCOMPARE(first, QStringLiteral("-"));
    QCOMPARE(f.host.log, QStringList{QStringLiteral("quit")});
}

// The scale column is the host's display scale, named in each row by screen height over 1080;
// created is the URL and the two sizes the host should be asked to open, joined by "|".
void TestScriptDispatcher::openView_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("created"); // "" when nothing opens

    const QString page = QStringLiteral("http://%1/local/Tavro/pop.html").arg(QLatin1String(TAVRO_CONTENT_HOST));
    // At scale 1 a 400×300 request opens at 450×300 and at scale 2 at 850×600: the width is scaled
    // and then gets 50 added, while the height is only scaled.
    QTest::newRow("1080 high") << 1.0 << page << "400" << "300" << page + "|450|300";
    QTest::newRow("2160 high") << 2.0 << page << "400" << "300" << page + "|850|600";
    // Scale 900/1080 is below 1, yet the row expects 400×300 unchanged, so a smaller screen does
    // not shrink the view.
    QTest::newRow("900 high") << 900.0 / 1080 << page << "400" << "300" << page + "|400|300";
    // 401×1.5+50 = 651.5 and 301×1.5 = 451.5, and both truncate.
    QTest::newRow("fractions truncate") << 1.5 << page << "401" << "301" << page + "|651|451";
    QTest::newRow("sizes as text") << 1.0 << page << "\"400\"" << "\"300\"" << page + "|450|300";
    // Text that is not a number counts as 0, giving width 0+50 = 50, and null gives height 0.
    QTest::newRow("non-numeric size") << 1.0 << page << "\"wide\"" << "null" << page + "|50|0";
    // Negative sizes open at 0×0, and the width gets no 50 added.
    QTest::newRow("negative size") << 0.5 << page << "-5" << "-7" << page + "|0|0";
    // Sizes that overflow are capped at 16384 on each side.
    QTest::newRow("huge size") << 1.0 << page << "1e300" << "1e300" << page + "|16384|16384";
    // Only pages on the content host over plain http, with no user info and on port 80 (written or
    // not), open a view; each other URL here is dropped without a host call.
    QTest::newRow("other host") << 1.0 << "http://example.com/pop.html" << "400" << "300" << "";
    const QString port80 = QString(page).replace(QStringLiteral(TAVRO_CONTENT_HOST), QStringLiteral(TAVRO_CONTENT_HOST ":80"));
    QTest::newRow("port 80 named") << 1.0 << port80 << "400" << "300" << port80 + "|450|300";
    QTest::newRow("other port") << 1.0 << QString(page).replace(QStringLiteral(TAVRO_CONTENT_HOST), QStringLiteral(TAVRO_CONTENT_HOST ":8080"))
                                << "400" << "300" << "";
    QTest::newRow("https") << 1.0 << QString(page).replace(QStringLiteral("http:"), QStringLiteral("https:"))
                           << "400" << "300" << "";
    QTest::newRow("user info") << 1.0 << QString(page).replace(QStringLiteral("http://"), QStringLiteral("http://x@"))
                               << "400" << "300" << "";
    QTest::newRow("local file") << 1.0 << "file:///etc/passwd" << "400" << "300" << "";
    QTest::newRow("javascript") << 1.0 << "javascript:alert(1)" << "400" << "300" << "";
}

void TestScriptDispatcher::openView()
{
    QFETCH(double, scale);
    QFETCH(QString, url);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, created);
    DispatcherFixture f;
    // The scale must be set before the call that sizes the view.
    f.host.scale = scale;
    const QString request = QStringLiteral(R"({"FuncName":"OpenView","Url":"%1","Width":%2,"Height":%3})")
                                .arg(url, width, height);
    // OpenView never replies, whether or not a view opens.
    QCOMPARE(f.call(request), QStringLiteral("-"));
    // Once per URL, the current pop-up and "CloseView": PopupViews (tests/browser).
    if (created.isEmpty())
        QCOMPARE(f.host.log, QStringList());
    else
        QCOMPARE(f.host.log, QStringList{QStringLiteral("openView(%1)").arg(created)});
}

// ShowClient shows the host window with the flags below and CloseX hides it again; neither sends a
// reply.
void TestScriptDispatcher::showClientAndCloseX()
{
    DispatcherFixture f;
    QCOMPARE(f.call(R"({"FuncName":"ShowClient"})"), QStringLiteral("-"));
    // A frameless tool window that stays on top, with minimise and maximise hints.
    QCOMPARE(int(f.host.window.windowFlags()), 0x4C80B);
    QVERIFY(f.host.window.isVisible());
    QCOMPARE(f.call(R"({"FuncName":"CloseX"})"), QStringLiteral("-"));
    QVERIFY(!f.host.window.isVisible());
}

// withScreen adds a second device under key "ZZ"; screenFlag and remapAfter are the host flags
// expected after the scan.
void TestScriptDispatcher::devicesList_data()
{
    QTest::addColumn<bool>("withScreen");
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("screenFlag");
    QTest::addColumn<bool>("remapAfter");

    const QString both = QStringLiteral(R"(S:[{"DevicePath":"/k","Version":"1.0"},{"DevicePath":"/s","Version":"SCR-1"}])");
    const QString keyboard = QStringLiteral(R"(S:[{"DevicePath":"/k","Version":"1.0"}])");
    // Only the row with a screen device keeps the monitor remap on; without one the scan clears
    // both the screen flag and the remap.
    QTest::newRow("screen device, monitor kept") << true << true << both << true << true;
    QTest::newRow("no screen device, monitor remap cleared") << false << true << keyboard << false << false;
    QTest::newRow("no screen device, no monitor") << false << false << keyboard << false << false;
}

void TestScriptDispatcher::devicesList()
{
    QFETCH(bool, withScreen);
    QFETCH(bool, monitor);
    QFETCH(QString, reply);
    QFETCH(bool, screenFlag);
    QFETCH(bool, remapAfter);
    DispatcherFixture f;
    f.host.monitor = monitor;
    // The remap starts equal to monitor, so the rows can show the scan turning it off.
    f.host.remap = monitor;
    f.host.screenFlag = true; // cleared by the scan
    // Keys sort "05AC024F" before "ZZ"; the reply follows key order.
    if (withScreen)
        f.host.devices.insert(QStringLiteral("ZZ"), QJsonObject{{"DevicePath", "/s"}, {"Version", "SCR-1"}});
    f.host.devices.insert(QStringLiteral("05AC024F"), QJsonObject{{"DevicePath", "/k"}, {"Version", "1.0"}});
    QCOMPARE(f.call(R"({"FuncName":"GetDevicesList"})"), reply);
    QCOMPARE(f.host.screenFlag, screenFlag);
    QCOMPARE(f.host.remap, remapAfter);
}

// screen, monitor and remap are the host flags before SwitchMonitor; remapAfter and status are the
// expected state after it, status being the GetMonitorStatus reply.
void TestScriptDispatcher::switchMonitor_data()
{
    QTest::addColumn<bool>("screen");
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<bool>("remap");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("remapAfter");
    QTest::addColumn<QString>("status");
    // SwitchMonitor toggles the remap: off to on replies "S:success", while on to off clears the
    // remap yet replies "F0:failed".
    QTest::newRow("turns on") << true << true << false << "S:success" << true << "S:on";
    QTest::newRow("turns off") << true << true << true << "F0:failed" << false << "S:off";
    // Without a screen device the remap is left as it was, and status still reports "on" because
    // the remap stays set.
    QTest::newRow("no screen device") << false << true << true << "F0:failed" << true << "S:on";
    // Without a monitor the switch fails and the remap stays off.
    QTest::newRow("no monitor") << true << false << false << "F0:failed" << false << "S:off";
}

void TestScriptDispatcher::switchMonitor()
{
    QFETCH(bool, screen);
    QFETCH(bool, monitor);
    QFETCH(bool, remap);
    QFETCH(QString, reply);
    QFETCH(bool, remapAfter);
    QFETCH(QString, status);
    DispatcherFixture f;
    f.host.screenFlag = screen;
    f.host.monitor = monitor;
    f.host.remap = remap;
    QCOMPARE(f.call(R"({"FuncName":"SwitchMonitor"})"), reply);
    QCOMPARE(f.host.remap, remapAfter);
    QCOMPARE(f.call(R"({"FuncName":"GetMonitorStatus"})"), status);
}

// Checks which folder the host remembers after each kind of file dialog, and that the next dialog
// starts there.
void TestScriptDispatcher::dialogFolder_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("choose");           // the user picks a file (else cancels)
    QTest::addColumn<QString>("expectedFolder"); // "visited" or "start"

    const QString save = QStringLiteral(R"({"FuncName":"SaveCommand","CommandString":"{}"})");
    const QString load = QStringLiteral(R"({"FuncName":"LoadProfile"})");
    const QString image = QStringLiteral(R"({"FuncName":"OpenFileDialog"})");
    const QString music = QStringLiteral(R"({"FuncName":"OpenMP3Ex"})");
    QTest::newRow("save chosen") << save << true << "visited";
    QTest::newRow("save cancelled") << save << false << "start";
    QTest::newRow("load chosen") << load << true << "visited";
    QTest::newRow("load cancelled") << load << false << "start";
    // The image and music dialogs record the visited folder even when cancelled, while a cancelled
    // save or load leaves the desktop in place.
    QTest::newRow("image chosen") << image << true << "visited";
    QTest::newRow("image cancelled") << image << false << "visited";
    QTest::newRow("music chosen") << music << true << "visited";
    QTest::newRow("music cancelled") << music << false << "visited";
}

void TestScriptDispatcher::dialogFolder()
{
    QFETCH(QString, request);
    QFETCH(bool, choose);
    QFETCH(QString, expectedFolder);
    DispatcherFixture f;
    // The visited folder must exist under the fixture's temporary directory before it is recorded
    // as last visited.
    QDir(f.dir.path()).mkpath(QStringLiteral("visited"));
    // Marks the folder as the dialogs' last visited place; the first dialog still opens on the
    // desktop, as asserted below.
    f.dialogs.setLastVisited(f.path(QStringLiteral("visited")));
    if (choose)
        f.dialogs.queueAnswer(f.path(QStringLiteral("visited/x.macro")));

    // First dialog: starts on the desktop.
    f.call(request);
    // Exactly one dialog opens per call.
    QCOMPARE(f.dialogs.calls().size(), 1);
    QVERIFY(f.dialogs.calls().at(0).path.startsWith(f.desktop()));
    // Maps the row's word to a real path, for comparing with the folder the host remembers.
    const QString expected = expectedFolder == QLatin1String("visited") ? f.path(QStringLiteral("visited")) : f.desktop();
    QCOMPARE(f.host.folder, expected);

    // The next dialog starts in the remembered folder.
    f.call(request);
    QVERIFY(f.dialogs.calls().at(1).path.startsWith(expected));
}

// Two picked files come back as a JSON array of objects, each holding the file name after the last
// slash and the full path, with spaces kept and quotes escaped in the JSON.
void TestScriptDispatcher::openMp3Ex()
{
    DispatcherFixture f;
    f.dialogs.queueAnswer(QStringList{QStringLiteral("/m/b song.mp3"), QStringLiteral("/m/\"a\".ogg")});
    const QString expected = QStringLiteral(
        R"(S:[{"name":"b song.mp3","path":"/m/b song.mp3"},{"name":"\"a\".ogg","path":"/m/\"a\".ogg"}])");
    QCOMPARE(f.call(R"({"FuncName":"OpenMP3Ex"})"), expected);
    // The dialog must allow several files and use exactly the caption and filter text below.
    const ScriptedFileDialogs::Call call = f.dialogs.calls().at(0);
    QCOMPARE(call.kind, QStringLiteral("openMany"));
    QCOMPARE(call.caption, QStringLiteral("选择MP3音乐"));
    QCOMPARE(call.filter, QStringLiteral("music(*.mp3;*.wav;*.ogg;*.flac;*.flacogg;*.ac3;*.aac;*.wavein)"));
}

// GetPerformance replies with five quoted numbers of two decimals, the first possibly negative and
// the second and third always "0.00", so the test checks the form rather than the values.
void TestScriptDispatcher::getPerformance()
{
    DispatcherFixture f;
    const QString reply = f.call(R"({"FuncName":"GetPerformance"})");
    const QRegularExpression form(QStringLiteral(R"(^S:\["-?\d+\.\d\d","0\.00","0\.00","\d+\.\d\d","\d+\.\d\d"\]$)"));
    QVERIFY2(form.match(reply).hasMatch(), qPrintable(reply));
}

// Each row is a JSON value that badInputNeverCrashes puts into every argument member at once.
void TestScriptDispatcher::badInputNeverCrashes_data()
{
    QTest::addColumn<QString>("value");
    // 1024×1024 = 1048576 "A" characters, one mebibyte of text.
    const QString huge = QString(1024 * 1024, QLatin1Char('A'));
    QTest::newRow("null") << "null";
    QTest::newRow("number") << "-1e308";
    QTest::newRow("object") << R"({"a":[1,{"b":null}]})";
    QTest::newRow("array") << "[[[]]]";
    QTest::newRow("huge text") << "\"" + huge + "\"";
    // Raw JSON escapes: a NUL, a newline, a tab, then a path climbing with slashes and a
    // backslash.
    QTest::newRow("control characters") << R"("\u0000\n\t../..\\")";
}

// Sends each listed function once with all members set to the row's value and requires at most one
// reply per call.
void TestScriptDispatcher::badInputNeverCrashes()
{
    QFETCH(QString, value);
    // Every function with every argument it reads set to the same bad value.
    const QStringList names{"OpenUpdateExe", "SetAutoRun", "SaveImageTemp", "ImageConvBin",
                            "ExecuteUpdateFirmware", "ScreenImageDownload", "OpenUpdateDirectory",
                            "RGBMusicPlay", "PlayAudio", "GetMusicInfo", "ShowClient", "OpenUrl",
                            "OpenView", "CloseView", "CloseX", "SaveCommand", "SaveProfile",
                            "NoticeMacoModify", "NoticeModify", "GetDevicesList", "IsFirstStart",
                            "FirstStart", "GetLocalConf", "GetMonitorStatus", "SwitchMonitor",
                            "ExecuteUpdateClient"};
    const QStringList members{"boolAutonRun", "ImageName", "ImageBase64Data", "Version", "FilePath",
                              "Event", "Url", "Ver", "Width", "Height", "CommandString", "MacroArr",
                              "XmlConfigStr", "Name", "L", "R", "RefreshPosition"};
    // One fixture serves all calls, so the effects of earlier calls stay in place for later ones.
    DispatcherFixture f;
    for (const QString &name : names) {
        QString request = QStringLiteral("{\"FuncName\":\"%1\"").arg(name);
        for (const QString &m : members)
            request += QStringLiteral(",\"%1\":%2").arg(m, value);
        request += QLatin1Char('}');
        // A new callback per request keeps each function's reply count separate.
        auto callback = std::make_shared<RecordingCallback>();
        f.dispatcher->onJsMessage(request, callback);
        // More than one reply to a single request fails the row, naming the function.
        QVERIFY2(callback->replies.size() <= 1, qPrintable(name));
    }
    // Save dialogs were cancelled; nothing landed in the application folder.
    QCOMPARE(QDir(f.appFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    // Screen image downloads must also leave the application's screen folder empty.
    QCOMPARE(QDir(f.appFolder() + QStringLiteral("/screen")).entryList(QDir::Files), QStringList());
}

// Checks tryRunNow: the six dialog functions are refused and left for onJsMessage, while the other
// requests here run at once.
void TestScriptDispatcher::runNowUnlessDialog_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("ranNow");
    QTest::addColumn<QString>("reply"); // after tryRunNow alone

    // The six functions with a modal dialog wait for the event loop.
    for (const char *name : {"OpenMP3Ex", "SaveCommand", "LoadCommand", "OpenFileDialog", "LoadProfile", "SaveProfile"})
        QTest::newRow(name) << QStringLiteral(R"({"FuncName":"%1","CommandString":"{}"})").arg(QLatin1String(name))
                            << false << "-";
    // Everything else runs at once, including what runs nothing at all.
    QTest::newRow("GetMonitorStatus") << R"({"FuncName":"GetMonitorStatus"})" << true << "S:off";
    QTest::newRow("GetLocalConf") << R"({"FuncName":"GetLocalConf","Name":"none"})" << true << "S:";
    QTest::newRow("no reply") << R"({"FuncName":"CloseView"})" << true << "-";
    QTest::newRow("unknown name") << R"({"FuncName":"Nope"})" << true << "-";
    // Requests that reach no function still count as run: tryRunNow returns true and nothing
    // replies.
    QTest::newRow("not JSON") << "hello" << true << "-";
}

// When tryRunNow refuses a request, it must have touched nothing, and the same request sent
// through onJsMessage must then open exactly one dialog.
void TestScriptDispatcher::runNowUnlessDialog()
{
    QFETCH(QString, request);
    QFETCH(bool, ranNow);
    QFETCH(QString, reply);
    DispatcherFixture f;
    auto callback = std::make_shared<RecordingCallback>();
    // A reply of "-" means the callback received nothing.
    QCOMPARE(f.dispatcher->tryRunNow(request, callback), ranNow);
    QCOMPARE(callback->reply(), reply);
    if (!ranNow) {
        // Nothing was touched: no dialog, no folder; run later, it opens its dialog.
        QVERIFY(f.dialogs.calls().isEmpty());
        QVERIFY(f.host.folder.isEmpty());
        f.dispatcher->onJsMessage(request, callback);
        QCOMPARE(f.dialogs.calls().size(), 1);
    }
}

// The rows are the replies the null role objects give: monitor off and switch failing, empty music
// info, playback still reported as success, and update calls with no reply.
void TestScriptDispatcher::editionWithoutMonitorUpdatesOrMusic_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::newRow("GetMonitorStatus") << R"({"FuncName":"GetMonitorStatus"})" << "S:off";
    QTest::newRow("SwitchMonitor with screen device") << R"({"FuncName":"SwitchMonitor"})" << "F0:failed";
    QTest::newRow("GetMusicInfo") << R"({"FuncName":"GetMusicInfo"})" << "S:";
    QTest::newRow("PlayAudio") << R"({"FuncName":"PlayAudio","Event":"PlayMusic","Url":"a.mp3"})" << "S:Play success";
    QTest::newRow("ExecuteUpdateClient") << R"({"FuncName":"ExecuteUpdateClient","FilePath":"u.pkg"})" << "-";
    QTest::newRow("OpenUpdateDirectory") << R"({"FuncName":"OpenUpdateDirectory","FilePath":"u.pkg"})" << "-";
    QTest::newRow("ExecuteUpdateFirmware") << R"({"FuncName":"ExecuteUpdateFirmware","Version":"K","FilePath":"f"})" << "-";
}

// Builds the dispatcher by hand rather than through the fixture, with the host in the first three
// roles and null objects for monitor, updates and music.
void TestScriptDispatcher::editionWithoutMonitorUpdatesOrMusic()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    // The null objects the main window of this edition plugs in.
    FakeDispatcherHost host;
    // The screen flag is set so that SwitchMonitor's failure comes from NoMonitor, not from a
    // missing screen device.
    host.screenFlag = true;
    NoMonitor monitor;
    NoUpdates updates;
    NoMusic music;
    ScriptDispatcher dispatcher({host, host, host, monitor, updates, music}, ScriptDispatcher::Settings());
    auto callback = std::make_shared<RecordingCallback>();
    dispatcher.onJsMessage(request, callback);
    QCOMPARE(callback->reply(), reply);
    QCOMPARE(host.log, QStringList()); // nothing reached the window's roles
    // No request in these rows may ask the application to quit.
    QVERIFY(!isQuitRequested());
}

// QTEST_MAIN creates the application object that the widgets and event loop need, then runs every
// slot.
QTEST_MAIN(TestScriptDispatcher)
#include "tst_scriptdispatcher.moc"

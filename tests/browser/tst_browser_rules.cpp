// Rules of the browser host that need no page: the engine switch list, the
// request parsers, the event argument conversion, zoom and DPI steps, the
// device notice classification and the bridge origins.
#include "client/browser/BridgeScript.h"
#include "client/browser/BrowserView.h"
#include "client/browser/ClientApp.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/PageEvent.h"
#include "client/browser/QueryHandler.h"
#include "platform/DeviceNoticeSource.h"
#include "platform/DisplayScale.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <optional>

// Checks the browser host's static rules with Qt Test, one private slot per rule. Most checks come
// in pairs: a slot ending in _data adds named rows of inputs and expected results, and the slot of
// the same name fetches each row and compares it with the call under test. The other slots run
// their checks directly. Only the device notice check and the bridge origin check create objects,
// an injected notice source and a handler. The metatype declaration lets std::optional<double> be
// used as a column type for the zoom rows.
Q_DECLARE_METATYPE(std::optional<double>)

class BrowserRules : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs private slots in declaration order, and runs each slot once per row of its
    // matching _data slot.
    void engineFlags();
    void moveWindowValues_data();
    void moveWindowValues();
    void minimiseRequest_data();
    void minimiseRequest();
    void eventArguments_data();
    void eventArguments();
    void eventNames();
    void zoomCompensation_data();
    void zoomCompensation();
    void zoomFactor();
    void dpiScaleStep_data();
    void dpiScaleStep();
    void deviceNotices_data();
    void deviceNotices();
    void origins_data();
    void origins();
    void bridgeOriginsAllowed();
};

void BrowserRules::engineFlags()
{
    // The whole list is compared in order, so adding, removing or reordering a switch breaks this
    // check.
    const QStringList expected{
        "--disable-gpu", "--disable-software-rasterizer", "--enable-system-flash",
        "--enable-unrestricted-usb", "--enable-webusb-device-detection", "--enable-webusb",
        "--enable-features=WebUSB", "--autoplay-policy=no-user-gesture-required",
        "--ppapi-flash-version=34_0_0_164", "--ppapi-flash-path=pepflashplayer32_34_0_0_164.dll",
        "--enable-smooth-scrolling"};
    QCOMPARE(ClientApp::chromiumFlags(), expected);
    // The two switches written with dashes keep them as they stand.
    QCOMPARE(ClientApp::switches().at(0).first, QStringLiteral("--disable-gpu"));
    // The third switch is stored without dashes, yet the flag list shows it with them, so the flag
    // list adds the dashes to such entries.
    QCOMPARE(ClientApp::switches().at(2).first, QStringLiteral("enable-system-flash"));
}

void BrowserRules::moveWindowValues_data()
{
    // The rows show the parser skips the first eleven characters, then reads integers split by
    // commas, blanks or both. It keeps every integer read before the first failure, with no fixed
    // count.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QVector<int>>("values");
    QTest::newRow("colon and commas") << QByteArray("MoveWindow:5,-3,0,0") << QVector<int>{5, -3, 0, 0};
    QTest::newRow("blanks") << QByteArray("MoveWindow:5 -3 0 0") << QVector<int>{5, -3, 0, 0};
    QTest::newRow("comma then blank") << QByteArray("MoveWindow:5, -3, 0, 0") << QVector<int>{5, -3, 0, 0};
    // After the eleventh character "(" is skipped, 5 and -3 are read and ")" stops the reading.
    QTest::newRow("parentheses give two") << QByteArray("MoveWindow(5,-3)") << QVector<int>{5, -3};
    QTest::newRow("nothing behind") << QByteArray("MoveWindow") << QVector<int>{};
    QTest::newRow("one character behind") << QByteArray("MoveWindow:") << QVector<int>{};
    QTest::newRow("any eleventh character") << QByteArray("MoveWindowX1,2,3,4") << QVector<int>{1, 2, 3, 4};
    // "MoveWindow" is ten characters, so the '7' is dropped and the values start at 1.
    QTest::newRow("eleventh character is skipped even if a digit") << QByteArray("MoveWindow71,2,3,4")
                                                                   << QVector<int>{1, 2, 3, 4};
    QTest::newRow("five integers") << QByteArray("MoveWindow:1,2,3,4,5") << QVector<int>{1, 2, 3, 4, 5};
    QTest::newRow("two commas stop") << QByteArray("MoveWindow:1,,2,3,4") << QVector<int>{1};
    QTest::newRow("text stops") << QByteArray("MoveWindow:1,2,x,4") << QVector<int>{1, 2};
    QTest::newRow("plus sign") << QByteArray("MoveWindow:+7,2,3,4") << QVector<int>{7, 2, 3, 4};
    // 99999999999 does not fit in an int, so reading stops after the 1.
    QTest::newRow("too large stops") << QByteArray("MoveWindow:1,99999999999,3,4") << QVector<int>{1};
}

void BrowserRules::moveWindowValues()
{
    QFETCH(QByteArray, request);
    QFETCH(QVector<int>, values);
    QCOMPARE(window_test::moveWindowValues(request), values);
}

void BrowserRules::minimiseRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("minimise");
    // Only the exact bytes match, so a blank inside or after the JSON text makes the request not
    // count.
    QTest::newRow("exact") << QByteArray("{\"FuncName\":\"MinisizeWindow\"}") << true;
    QTest::newRow("blank after colon") << QByteArray("{\"FuncName\": \"MinisizeWindow\"}") << false;
    QTest::newRow("trailing blank") << QByteArray("{\"FuncName\":\"MinisizeWindow\"} ") << false;
    QTest::newRow("other function") << QByteArray("{\"FuncName\":\"CloseX\"}") << false;
}

void BrowserRules::minimiseRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, minimise);
    QCOMPARE(window_test::isMinimiseRequest(request), minimise);
}

void BrowserRules::eventArguments_data()
{
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QByteArray>("script");
    // Each value becomes one JSON array element. Lists convert recursively, while maps, byte
    // arrays and invalid values become null.
    QTest::newRow("DevicesChanged") << QVariantList{0} << QByteArray("[0]");
    QTest::newRow("RefreshDownState") << QVariantList{100, 42, QStringLiteral("/tmp/a.bin")}
                                      << QByteArray("[100,42,\"/tmp/a.bin\"]");
    // The non-ASCII string comes out as its UTF-8 bytes in the compact JSON.
    QTest::newRow("scalars") << QVariantList{true, 2.5, QStringLiteral("\u00e9")} << QByteArray("[true,2.5,\"\xc3\xa9\"]");
    // The inner list as a QVariant: clang reads QVariantList{QVariantList{...}} as a copy.
    QTest::newRow("nested lists") << QVariantList{QVariant(QVariantList{1, QVariantList{2, QStringLiteral("x")}})}
                                  << QByteArray("[[1,[2,\"x\"]]]");
    QTest::newRow("dictionary is null") << QVariantList{QVariantMap{{"a", 1}}, 3} << QByteArray("[null,3]");
    QTest::newRow("byte block is null") << QVariantList{QByteArray("ab")} << QByteArray("[null]");
    QTest::newRow("invalid is null") << QVariantList{QVariant()} << QByteArray("[null]");
}

void BrowserRules::eventArguments()
{
    QFETCH(QVariantList, arguments);
    QFETCH(QByteArray, script);
    // The compact form has no blanks, so the expected bytes must match exactly.
    QCOMPARE(QJsonDocument(PageEvent::toScript(arguments)).toJson(QJsonDocument::Compact), script);
}

void BrowserRules::eventNames()
{
    // Exactly nine names are registered. The lookup rejects the lowercase spelling and names
    // outside the list.
    QCOMPARE(PageEvent::names().size(), 9);
    QVERIFY(PageEvent::isKnown("RefreshUpdateState"));
    QVERIFY(!PageEvent::isKnown("devicesChanged"));
    QVERIFY(!PageEvent::isKnown("OpenView"));
}

void BrowserRules::zoomCompensation_data()
{
    // A level of 0 with a screen shorter than 1080 gives minus that ratio. A 1080 screen gives
    // minus the step only when the step is above 1. A taller screen, or a level already set, gives
    // no target.
    QTest::addColumn<double>("level");
    QTest::addColumn<float>("desktopScale");
    QTest::addColumn<float>("scaleStep");
    QTest::addColumn<std::optional<double>>("target");
    // The expected value is built from the same float expression and then widened, so the exact
    // comparison holds.
    QTest::newRow("768 high") << 0.0 << 768.0f / 1080.0f << 1.0f << std::optional<double>(-double(768.0f / 1080.0f));
    QTest::newRow("1080 high, step 1.25") << 0.0 << 1.0f << 1.25f << std::optional<double>(-1.25);
    QTest::newRow("1080 high, step 1") << 0.0 << 1.0f << 1.0f << std::optional<double>();
    QTest::newRow("1440 high") << 0.0 << 1440.0f / 1080.0f << 1.5f << std::optional<double>();
    QTest::newRow("level already set") << -1.25 << 1.0f << 1.25f << std::optional<double>();
}

void BrowserRules::zoomCompensation()
{
    QFETCH(double, level);
    QFETCH(float, desktopScale);
    QFETCH(float, scaleStep);
    QFETCH(std::optional<double>, target);
    const auto result = ClientHandler::zoomCompensation(level, desktopScale, scaleStep);
    // Presence is compared first, so the result is dereferenced only after both sides are known to
    // hold a value.
    QCOMPARE(result.has_value(), target.has_value());
    if (target)
        QCOMPARE(*result, *target);
}

void BrowserRules::zoomFactor()
{
    QCOMPARE(ClientHandler::zoomFactorForLevel(0), 1.0);
    // Level -1 gives 1/1.2. The round trip is compared fuzzily because both conversions are
    // floating point.
    QVERIFY(qFuzzyCompare(ClientHandler::zoomFactorForLevel(-1), 1 / 1.2));
    QVERIFY(qFuzzyCompare(ClientHandler::zoomLevelForFactor(ClientHandler::zoomFactorForLevel(-0.7111)), -0.7111));
    // QCOMPARE is used here because qFuzzyCompare cannot compare against 0.
    QCOMPARE(ClientHandler::zoomLevelForFactor(1.0), 0.0);
}

void BrowserRules::dpiScaleStep_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<float>("step");
    QTest::addColumn<QSize>("windowSize");
    // DPI maps to quarter steps: 100 dpi (1.04 of 96) falls back to 1, while 110 dpi (1.146) rises
    // to 1.25.
    QTest::newRow("96") << 96.0 << 1.0f << QSize(1200, 800);
    QTest::newRow("100 (1.04)") << 100.0 << 1.0f << QSize(1200, 800);
    QTest::newRow("110 (1.146)") << 110.0 << 1.25f << QSize(1500, 1000);
    QTest::newRow("120") << 120.0 << 1.25f << QSize(1500, 1000);
    QTest::newRow("144") << 144.0 << 1.5f << QSize(1800, 1200);
    QTest::newRow("168") << 168.0 << 1.75f << QSize(2100, 1400);
    QTest::newRow("192") << 192.0 << 2.0f << QSize(2400, 1600);
}

void BrowserRules::dpiScaleStep()
{
    QFETCH(double, dpi);
    QFETCH(float, step);
    QFETCH(QSize, windowSize);
    const float f = ::dpiScaleStep(dpi);
    QCOMPARE(f, step);
    // The window size is 1200 by 800 times the step, truncated to int. For example, step 1.75
    // gives 2100 by 1400.
    QCOMPARE(QSize(int(1200 * f), int(800 * f)), windowSize);
}

void BrowserRules::deviceNotices_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<int>("removals");
    // Only an added interface counts as an arrival. Removal of either type counts as a removal,
    // and bind or change events emit nothing.
    QTest::newRow("interface added") << "add" << "usb_interface" << 1 << 0;
    QTest::newRow("device added") << "add" << "usb_device" << 0 << 0;
    QTest::newRow("interface removed") << "remove" << "usb_interface" << 0 << 1;
    QTest::newRow("device removed") << "remove" << "usb_device" << 0 << 1;
    QTest::newRow("bound") << "bind" << "usb_interface" << 0 << 0;
    QTest::newRow("changed") << "change" << "usb_device" << 0 << 0;
}

void BrowserRules::deviceNotices()
{
    QFETCH(QString, action);
    QFETCH(QString, type);
    QFETCH(int, arrivals);
    QFETCH(int, removals);
    // The injected source stands in for system notices. The spies are counted right after inject
    // without waiting, so the signals must be emitted during the call.
    InjectedDeviceNoticeSource source;
    QSignalSpy arrived(&source, &DeviceNoticeSource::arrival);
    QSignalSpy removed(&source, &DeviceNoticeSource::removal);
    source.inject(action, type);
    QCOMPARE(arrived.count(), arrivals);
    QCOMPARE(removed.count(), removals);
}

void BrowserRules::origins_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("origin");
    // The origin keeps the scheme and host in lowercase and drops the default port, the path, the
    // query and the fragment.
    QTest::newRow("default port") << QUrl("http://Content.Example:80/local/x.html") << "http://content.example";
    QTest::newRow("other port") << QUrl("http://127.0.0.1:8123/a?b#c") << "http://127.0.0.1:8123";
    QTest::newRow("https") << QUrl("https://h.example/") << "https://h.example";
    // Schemes without a host origin give the text "null".
    QTest::newRow("data") << QUrl("data:text/html,x") << "null";
    QTest::newRow("file") << QUrl("file:///tmp/x.html") << "null";
    QTest::newRow("about") << QUrl("about:blank") << "null";
}

void BrowserRules::origins()
{
    QFETCH(QUrl, url);
    QFETCH(QString, origin);
    QCOMPARE(BridgeScript::originOf(url), origin);
}

void BrowserRules::bridgeOriginsAllowed()
{
    ClientHandler handler;
    const QString host = QStringLiteral(TAVRO_CONTENT_HOST);
    // By default, only plain http on the content host at the default port is a bridge origin.
    // https, another port and a longer host name all fail.
    QVERIFY(handler.isBridgeOrigin(QUrl("http://" + host + "/local/Tavro/client.html")));
    QVERIFY(!handler.isBridgeOrigin(QUrl("https://" + host + "/local/Tavro/client.html")));
    QVERIFY(!handler.isBridgeOrigin(QUrl("http://" + host + ":8080/")));
    QVERIFY(!handler.isBridgeOrigin(QUrl("http://" + host + ".evil.example/")));
    QVERIFY(!handler.isBridgeOrigin(QUrl("data:text/html,<p>")));
    QVERIFY(!handler.isBridgeOrigin(QUrl("http://127.0.0.1:9000/")));
    // Allowing a URL adds its origin, so another path on the same host and port passes while port
    // 9001 does not.
    handler.allowBridgeOrigin(QUrl("http://127.0.0.1:9000/x"));
    QVERIFY(handler.isBridgeOrigin(QUrl("http://127.0.0.1:9000/y")));
    QVERIFY(!handler.isBridgeOrigin(QUrl("http://127.0.0.1:9001/y")));
}

// QTEST_GUILESS_MAIN runs the tests under a core application with no GUI. The moc include supplies
// the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(BrowserRules)
#include "tst_browser_rules.moc"

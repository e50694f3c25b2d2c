// Without Porthaven, Keyvarn or Ravelink every operation reports failure
// and nothing is listed. Each binding is given its library's name when it
// is built, so these cases hold in any order and beside bound libraries.
#include "platform/LogRing.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/DeviceScanner.h"
#include "client/devices/hid_session.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "tests/devices/DeviceTestSupport.h"

#include <QtTest>

#include <pugixml.hpp>

namespace {
// Names that resolve to no library for all three bindings, so each binding attempt fails.
DeviceSettings missing()
{
    DeviceSettings settings;
    settings.porthaven = QStringLiteral("NoSuchPorthaven");
    settings.keyvarn = QStringLiteral("NoSuchKeyvarn");
    settings.ravelink = QStringLiteral("NoSuchRavelink");
    return settings;
}
} // namespace

class LibrariesMissingTest : public QObject
{
    Q_OBJECT
private slots:
    void keyboardLibraryMissing();
    void keyboardLibraryLacksAnExport();
    void receiverLibraryMissing();
    void porthavenMissing();
    void constructionLogsHidapiVersion();
};

void LibrariesMissingTest::keyboardLibraryMissing()
{
    // Without Keyvarn, binding and initialising fail, and every keyboard operation after them
    // fails.
    kb_handler keyboard(missing());
    QVERIFY(!keyboard.bindLibrary());
    QVERIFY(!keyboard.init());
    QVERIFY(!keyboard.setKey(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    std::uint8_t plane[126] = {};
    QVERIFY(!keyboard.setKeyColor(0, plane, plane, plane));
    QVERIFY(!keyboard.setLed(1, 1, 1, 0, 1, 2, 3));
    QVERIFY(!keyboard.setMacro(kb_handler::MacroBlock{}));
    std::uint8_t out[6];
    // A failed key action yields 0 rather than a byte count.
    QCOMPARE(keyboard.newKeyAction(QStringLiteral("65"), 1, 0, out, 6), 0);
}

void LibrariesMissingTest::keyboardLibraryLacksAnExport()
{
    // Without new_key_action Keyvarn is not initialised and nothing is
    // called; the exports it has still serve their own operations.
    KeyvarnProbeState *state =
        probeState<KeyvarnProbeState, KeyvarnProbeState_t>("KeyvarnProbeNoKeyAction");
    QVERIFY(state);
    DeviceSettings settings;
    settings.keyvarn = QStringLiteral("KeyvarnProbeNoKeyAction");
    kb_handler keyboard(settings);
    QVERIFY(!keyboard.bindLibrary());
    QVERIFY(!keyboard.init());
    // The missing export stops initialisation before either the hardware-info or the init export
    // is called.
    QCOMPARE(state->setHardwareInfoCalls, 0);
    QCOMPARE(state->initCalls, 0);
    std::uint8_t out[6];
    QCOMPARE(keyboard.newKeyAction(QStringLiteral("65"), 1, 0, out, 6), 0);
    // `setKey` still reaches the probe library's own export and succeeds.
    QVERIFY(keyboard.setKey(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    QCOMPARE(state->setKeyCalls, 1);
}

void LibrariesMissingTest::receiverLibraryMissing()
{
    NoPause noPause;
    DeviceSettings settings = missing();
    // Any pause the receiver would take goes through `noPause`, so the test does not wait.
    settings.sleeper = &noPause;
    ms_handler receiver(settings);
    QVERIFY(!receiver.bindLibrary());
    QVERIFY(!receiver.init());
    QVERIFY(!receiver.setKeyMatrix(QStringLiteral("MACRO"), 0, QStringLiteral("1")));
    pugi::xml_document document;
    document.load_string("<dpi count='1'/>");
    QVERIFY(!receiver.setDpiConfig(document.child("dpi")));
    QVERIFY(!receiver.setStaticColour(2, 4, 4, 4, 1, 2, 3));
    QVERIFY(!receiver.setLightMode(2, 4));
}

void LibrariesMissingTest::porthavenMissing()
{
    auto map = std::make_shared<DeviceMap>();
    DeviceRecords records;
    records.insert(QStringLiteral("K"), QJsonObject{{"DevicePath", "p"}, {"Version", "K"}});
    map->replace(records);
    NoPause noPause;
    ScanState state;
    DeviceSettings settings = missing();
    settings.sleeper = &noPause;
    settings.scanState = &state;
    // The record for "K" has a path, so each failure below comes from the missing Porthaven, not
    // from an unknown key.
    DeviceFunctions functions(map, settings);
    QVERIFY(functions.scanDevices().isEmpty());
    QVERIFY(!functions.writeProperty("K", "1", "0x01", "1"));
    QVERIFY(!functions.writeStartTr("K", "21", "0x00", "9"));
    // A read without the library still returns `length` zero bytes, not an empty string.
    QCOMPARE(functions.readProperty("K", 1, 2), QStringLiteral("0x00,0x00"));
    QCOMPARE(functions.readHFDData("K", 1, 2), QStringLiteral("0x00,0x00"));
    // The zeros read back make the slot count as empty, while clearing it fails.
    QVERIFY(functions.isPropertyEmpty("K", 181, 200));
    QVERIFY(!functions.clearProperty("K", 181, 200));
    QVERIFY(!functions.resetDevice("K"));
}

void LibrariesMissingTest::constructionLogsHidapiVersion()
{
    LogRing::global().clear();
    // Each construction logs the hidapi header and one comparison line, giving two of each.
    DeviceFunctions first(nullptr, missing());
    DeviceFunctions second(nullptr, missing());
    const QByteArray log = LogRing::global().contents();
    QCOMPARE(log.count("hidapi test/example tool. Compiled with hidapi version 0.11.2, runtime version "), 2);
    // Which of the two comparison lines depends on the installed hidapi.
    QCOMPARE(log.count("Compile-time version is different than runtime version of hidapi.")
                 + log.count("Compile-time version matches runtime version of hidapi."),
             2);
    // A null handle with a 100 timeout returns 0 bytes.
    QCOMPARE(first.hidSession()->readTimeout(nullptr, 64, 100), 0); // no device is ever open
}

QTEST_GUILESS_MAIN(LibrariesMissingTest)
#include "tst_device_libraries_missing.moc"

// The device scan: Porthaven's device table (from the simulated library,
// devices described in JSON) through the seven rules into device records.
#include "client/devices/DeviceFunctions.h"
#include "client/devices/DeviceListing.h"
#include "client/devices/DeviceScanner.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "tests/devices/DeviceTestSupport.h"

#include <QtTest>

namespace {

// Builds one simulated table entry. An empty model leaves the "model" key out, so the entry has no
// model text, as the rows where rule 1 fails on col03 or where rule 7 applies expect.
QJsonObject device(const QString &core, const QString &model = QString(), int instance = 0)
{
    // The instance goes into hidPath, so two entries with the same core can still have different
    // paths, as the two-keyboard-interfaces row needs.
    QJsonObject d{{QStringLiteral("path"), hidPath(core, instance)}};
    if (!model.isEmpty())
        d.insert(QStringLiteral("model"), model);
    return d;
}

// An entry for the rule 4 rows. Battery and connectStatus are given as numbers here, and the
// expected records hold them as decimal strings, e.g. battery 80 becomes "80".
QJsonObject fullDevice(const QString &core, const QString &model, const QString &version,
                       const QString &serial, int battery, int status)
{
    QJsonObject d = device(core, model);
    d.insert(QStringLiteral("version"), version);
    d.insert(QStringLiteral("serial"), serial);
    d.insert(QStringLiteral("battery"), battery);
    d.insert(QStringLiteral("connectStatus"), status);
    return d;
}

// The record that rules 1 to 3 are expected to produce: the device path, plus the table key under
// Version in place of a model.
QJsonObject pathRecord(const QString &core, const QString &key, int instance = 0)
{
    return {{QStringLiteral("DevicePath"), hidPath(core, instance)}, {QStringLiteral("Version"), key}};
}

// The record that rule 7 is expected to produce: only the key under Version, with no path.
QJsonObject versionRecord(const QString &key)
{
    return {{QStringLiteral("Version"), key}};
}

QJsonObject fullRecord(const QString &core, const QString &bluetooth, const QString &sn,
                       const QString &version, const QString &battery, const QString &status,
                       const QString &last)
{
    return {{QStringLiteral("BluetoothVersion"), bluetooth}, {QStringLiteral("DevicePath"), hidPath(core)},
            {QStringLiteral("Sn"), sn}, {QStringLiteral("Version"), version},
            {QStringLiteral("ProfileCount"), QStringLiteral("4")}, {QStringLiteral("Battery"), battery},
            {QStringLiteral("ConnectStatus"), status}, {QStringLiteral("LastVersionNum"), last}};
}

// The records as one JSON object by key, for readable comparisons.
QString text(const DeviceRecords &records)
{
    // QJsonObject keeps its keys sorted, so both sides serialize in the same key order whatever
    // order the records came in. Compact output keeps a failure message on one line.
    QJsonObject all;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        all.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

// Serialized the same way as the records, so QCOMPARE compares two strings that differ only where
// the content differs.
QString text(const QJsonObject &expected)
{
    return QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

} // namespace

// Runs DeviceFunctions::scanDevices against the simulated library and the keyboard and receiver
// probe libraries. Each case checks the records returned, how often each probe's init ran, with
// which arguments, and the pauses recorded.
class DeviceScanTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before each test and each data row, so no row sees the devices, journal, init counts or
    // pauses of an earlier one.
    void init();
    void rules_data();
    void rules();
    void pausesBeforeAskingPorthaven();
    void porthavenMissing();
    void pxwXkbFlagStaysAcrossScans();
    void collectionPatternList();
    void describedTables_data();
    void describedTables();
    void listingForThePage();

private:
    // Sets the simulated devices and scans them with the probe libraries' settings. The caller's
    // ScanState is reused, so flags can carry over from one scan to the next.
    DeviceRecords scan(const QJsonArray &devices, ScanState &state);
    // A whole description, with the table's own keys beside "devices".
    DeviceRecords scanDescription(const QJsonObject &description, ScanState &state);

    // Owned here: init replaces it before every test and the destructor deletes the last one.
    // Deleting it while it is still null does nothing.
    SimPorthaven *m_sim = nullptr;

public:
    ~DeviceScanTest() override { delete m_sim; }

private:
    // Records each pause in place of sleeping. Its optional onPause hook runs at the moment of the
    // pause.
    RecordingSleeper m_sleeper;
    // Fetched once in initTestCase. Their initCalls and initResult are reset in init, because they
    // persist across tests.
    KeyvarnProbeState *m_kb = nullptr;
    RavelinkProbeState *m_ms = nullptr;
    // Each described table goes to a new file in this directory. m_described numbers the files.
    QTemporaryDir m_descriptions;
    int m_described = 0;
};

void DeviceScanTest::initTestCase()
{
    // Every later test dereferences both pointers, so the whole run stops here if either probe
    // library cannot be found.
    m_kb = keyvarnProbe();
    m_ms = probeState<RavelinkProbeState, RavelinkProbeState_t>("RavelinkProbe");
    QVERIFY(m_kb && m_ms);
}

void DeviceScanTest::init()
{
    // A fresh simulated library per test, so devices set by a previous row do not leak into this
    // one.
    delete m_sim;
    m_sim = new SimPorthaven;
    m_kb->initCalls = 0;
    m_ms->initCalls = 0;
    // An initResult of 1 is what the "library up" rows use. It is the default here, and rules
    // overrides it per row.
    m_kb->initResult = 1;
    m_ms->initResult = 1;
    m_sleeper.pauses.clear();
}

DeviceRecords DeviceScanTest::scan(const QJsonArray &devices, ScanState &state)
{
    // The devices must be set before scanDevices runs, because the scan reads the table at that
    // point.
    m_sim->setDevices(devices);
    DeviceSettings settings = probeLibraries(&m_sleeper);
    // The state is held by pointer, so whatever the scan records in it is visible to the caller
    // after it returns.
    settings.scanState = &state;
    // Built with a null map; the scan's result comes back as a return value.
    DeviceFunctions functions(nullptr, settings);
    return functions.scanDevices();
}

void DeviceScanTest::rules_data()
{
    // Columns: the table entries, whether each probe's init reports success, the expected records
    // keyed as the scan keys them, and how often each init should run.
    QTest::addColumn<QJsonArray>("devices");
    QTest::addColumn<bool>("keyboardUp");
    QTest::addColumn<bool>("receiverUp");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<int>("keyboardInits");
    QTest::addColumn<int>("receiverInits");

    const QString kbCol02 = QStringLiteral("vid_05ac&pid_024f&mi_01&col02");
    const QString kbModel = QStringLiteral("KBD-AAA-V1.0.0");

    QTest::newRow("no devices") << QJsonArray() << true << true << QJsonObject() << 0 << 0;

    // The key is the vendor and product ids in upper case. Init runs once for the one keyboard
    // interface.
    QTest::newRow("rule 1: keyboard with its library up")
        << QJsonArray{device(kbCol02, kbModel)} << true << true
        << QJsonObject{{"05AC024F", pathRecord(kbCol02, "05AC024F")}} << 1 << 0;
    // When the keyboard's init fails, a col02 path falls through to rule 4 and is keyed by model.
    // Fields the entry lacks come out as "" or "0".
    QTest::newRow("rule 1 fails, col02 goes to rule 4")
        << QJsonArray{device(kbCol02, kbModel)} << false << true
        << QJsonObject{{kbModel, fullRecord(kbCol02, "", "", kbModel, "0", "0", "")}} << 1 << 0;
    // col03 of this keyboard is not taken by rule 4, so it reaches rule 7 and gets a key-only
    // record.
    QTest::newRow("rule 1 fails, col03 goes to rule 7")
        << QJsonArray{device("vid_05ac&pid_024f&mi_01&col03")} << false << true
        << QJsonObject{{"05AC024F", versionRecord("05AC024F")}} << 1 << 0;
    // With no collection suffix, neither rule 4 nor rule 7 takes the path, so nothing is recorded
    // even though init was attempted.
    QTest::newRow("rule 1 fails, no collection: passed over")
        << QJsonArray{device("vid_05ac&pid_024f&mi_01")} << false << true << QJsonObject() << 1 << 0;
    // Both interfaces call init. Both map to the key "05AC024F", so the later entry, instance 2,
    // overwrites the earlier one.
    QTest::newRow("two keyboard interfaces: two inits, the later path")
        << QJsonArray{device("vid_05ac&pid_024f&mi_01", QString(), 1),
                      device("vid_05ac&pid_024f&mi_01&col01", QString(), 2)}
        << true << true
        << QJsonObject{{"05AC024F", pathRecord("vid_05ac&pid_024f&mi_01&col01", "05AC024F", 2)}} << 2 << 0;
    // The match is on lower-case text, so this path triggers no init and, as the expected result
    // shows, no record either.
    QTest::newRow("keyboard pattern is case-sensitive: no init")
        << QJsonArray{device("VID_05AC&PID_024F&MI_01&COL02")} << true << true << QJsonObject() << 0 << 0;
    // Rule 1 needs mi_01, so no init runs here and the path falls to rule 7.
    QTest::newRow("keyboard mi_00: not rule 1")
        << QJsonArray{device("vid_05ac&pid_024f&mi_00&col05")} << true << true
        << QJsonObject{{"05AC024F", versionRecord("05AC024F")}} << 0 << 0;

    QTest::newRow("rule 2: receiver with its library up")
        << QJsonArray{device("vid_258a&pid_002e&mi_01")} << true << true
        << QJsonObject{{"258A002E", pathRecord("vid_258a&pid_002e&mi_01", "258A002E")}} << 0 << 1;
    // The receiver's init ran once and failed, so col05 falls to rule 7.
    QTest::newRow("rule 2 fails, col05 goes to rule 7")
        << QJsonArray{device("vid_258a&pid_002e&mi_01&col05")} << true << false
        << QJsonObject{{"258A002E", versionRecord("258A002E")}} << 0 << 1;

    // Rule 3 keeps the ids in lower case ("0c458075"), unlike the upper-case keys of rules 1, 2
    // and 7.
    QTest::newRow("rule 3: HFD under a lower-case key")
        << QJsonArray{device("vid_0c45&pid_8075&mi_00")} << true << true
        << QJsonObject{{"0c458075", pathRecord("vid_0c45&pid_8075&mi_00", "0c458075")}} << 0 << 0;
    // Rule 3 is checked first, so a collection suffix does not send this path to rule 7.
    QTest::newRow("rule 3 before rule 7")
        << QJsonArray{device("vid_0c45&pid_8075&mi_00&col02")} << true << true
        << QJsonObject{{"0c458075", pathRecord("vid_0c45&pid_8075&mi_00&col02", "0c458075")}} << 0 << 0;
    QTest::newRow("HFD path in upper case: passed over")
        << QJsonArray{device("VID_0C45&PID_8075&MI_00&COL01")} << true << true << QJsonObject() << 0 << 0;

    const QString qox = QStringLiteral("vid_258a&pid_0012&mi_01&col02");
    QTest::newRow("rule 4: full record")
        << QJsonArray{fullDevice(qox, "QOX-WUV-V1.1.0.02", "1.02", "SN1", 80, 1)} << true << true
        << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, "1.02", "SN1", "QOX-WUV-V1.1.0", "80", "1", "02")}}
        << 0 << 0;
    QTest::newRow("rule 4: model with a NUL after 16 characters")
        << QJsonArray{fullDevice(qox, "QOX-WUV-V1.1.0.6", "1.02", "SN1", 80, 1)} << true << true
        << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, "1.02", "SN1", "QOX-WUV-V1.1.0", "80", "1", "6")}}
        << 0 << 0;
    // 200 and 255 come out as written, not as negative numbers, so the fields are read unsigned.
    QTest::newRow("rule 4: battery 200 stays unsigned")
        << QJsonArray{fullDevice(qox, "QOX-WUV-V1.1.0", "1.02", "SN1", 200, 255)} << true << true
        << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, "1.02", "SN1", "QOX-WUV-V1.1.0", "200", "255", "")}}
        << 0 << 0;
    // Five characters fill the version field and are still read whole.
    QTest::newRow("rule 4: a version filling all five bytes")
        << QJsonArray{fullDevice(qox, "QOX-WUV-V1.1.0", "10.25", "SN1", 1, 1)} << true << true
        << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, "10.25", "SN1", "QOX-WUV-V1.1.0", "1", "1", "")}}
        << 0 << 0;
    // A version that reads as zero gives an empty BluetoothVersion; the rest of the record is
    // kept.
    QTest::newRow("rule 4: a version reading 0 is left empty")
        << QJsonArray{fullDevice(qox, "QOX-WUV-V1.1.0", "0.00", "SN1", 1, 1)} << true << true
        << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, "", "SN1", "QOX-WUV-V1.1.0", "1", "1", "")}}
        << 0 << 0;
    QTest::newRow("rule 4: a version that is no number is left empty")
        << QJsonArray{fullDevice(qox, "QOX-WUV-V1.1.0", "v1.0", "SN1", 1, 1)} << true << true
        << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, "", "SN1", "QOX-WUV-V1.1.0", "1", "1", "")}}
        << 0 << 0;
    // An empty model still makes a record, filed under the empty string as its key.
    QTest::newRow("rule 4: empty model files under the empty key")
        << QJsonArray{fullDevice(qox, QString(), "1.1", "S", 5, 0)} << true << true
        << QJsonObject{{"", fullRecord(qox, "1.1", "S", "", "5", "0", "")}} << 0 << 0;
    {
        QJsonObject first = fullDevice(qox, "QOX-WUV-V1.1.0", "1.01", "A", 10, 1);
        QJsonObject second = fullDevice(QStringLiteral("vid_276d&pid_2238&mi_02&col02"), "QOX-WUV-V1.1.0",
                                        "1.02", "B", 20, 0);
        // Both entries map to the same model key, so the second entry's path and values replace
        // the first's.
        QTest::newRow("two entries with one model: the later one")
            << QJsonArray{first, second} << true << true
            << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord("vid_276d&pid_2238&mi_02&col02", "1.02", "B",
                                                         "QOX-WUV-V1.1.0", "20", "0", "")}}
            << 0 << 0;
    }
    // In one scan, the rule 7 record does not take any of the fields of the rule 4 record beside
    // it.
    QTest::newRow("rule 4 then rule 7: the rule 7 record holds Version only")
        << QJsonArray{fullDevice(qox, "QOX-WUV-V1.1.0", "1.02", "SN1", 80, 1),
                      device("vid_1a2c&pid_0e24&mi_01&col03")}
        << true << true
        << QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, "1.02", "SN1", "QOX-WUV-V1.1.0", "80", "1", "")},
                       {"1A2C0E24", versionRecord("1A2C0E24")}}
        << 0 << 0;
    // 3200 lies within the listed span of product ids, so rule 4 keys it by its model.
    QTest::newRow("1956: decimal id in the span")
        << QJsonArray{device("vid_1956&pid_3200&col02", "M-3200")} << true << true
        << QJsonObject{{"M-3200", fullRecord("vid_1956&pid_3200&col02", "", "", "M-3200", "0", "0", "")}}
        << 0 << 0;
    // 3006 and 300a lie inside the span but are not in the list, and 3201 lies past it. All three
    // fall to rule 7 with upper-cased keys, e.g. "1956300A".
    QTest::newRow("1956: 3006 is not listed")
        << QJsonArray{device("vid_1956&pid_3006&col02", "M-3006")} << true << true
        << QJsonObject{{"19563006", versionRecord("19563006")}} << 0 << 0;
    QTest::newRow("1956: 300a is not listed")
        << QJsonArray{device("vid_1956&pid_300a&col02", "M-300A")} << true << true
        << QJsonObject{{"1956300A", versionRecord("1956300A")}} << 0 << 0;
    QTest::newRow("1956: 3201 is beyond the span")
        << QJsonArray{device("vid_1956&pid_3201&col02", "M-3201")} << true << true
        << QJsonObject{{"19563201", versionRecord("19563201")}} << 0 << 0;
    QTest::newRow("5b49 with col01 is listed")
        << QJsonArray{device("vid_248a&pid_5b49&mi_00&col01", "PXW-5B49")} << true << true
        << QJsonObject{{"PXW-5B49", fullRecord("vid_248a&pid_5b49&mi_00&col01", "", "", "PXW-5B49", "0", "0", "")}}
        << 0 << 0;
    // For 5b49 only col01 is listed, so col02 goes to rule 7.
    QTest::newRow("5b49 with col02 is not")
        << QJsonArray{device("vid_248a&pid_5b49&mi_00&col02", "PXW-5B49")} << true << true
        << QJsonObject{{"248A5B49", versionRecord("248A5B49")}} << 0 << 0;

    const QString pxw = QStringLiteral("vid_248a&pid_2002&mi_01&col02");
    const QString hidden2002 = QStringLiteral("vid_248a&pid_2002&mi_00&col03");
    // Rule 5 depends on order. The PXW-XKB-V1.2.0 record sets the flag, and the hidden 2002
    // interface after it is then dropped.
    QTest::newRow("rule 5: 2002 after the PXW-XKB record is passed over")
        << QJsonArray{device(pxw, "PXW-XKB-V1.2.0"), device(hidden2002)} << true << true
        << QJsonObject{{"PXW-XKB-V1.2.0", fullRecord(pxw, "", "", "PXW-XKB-V1.2.0", "0", "0", "")}} << 0 << 0;
    // Here the hidden interface comes before the flag is set, so rule 7 lists it.
    QTest::newRow("rule 5: 2002 before the PXW-XKB record is listed by rule 7")
        << QJsonArray{device(hidden2002), device(pxw, "PXW-XKB-V1.2.0")} << true << true
        << QJsonObject{{"248A2002", versionRecord("248A2002")},
                       {"PXW-XKB-V1.2.0", fullRecord(pxw, "", "", "PXW-XKB-V1.2.0", "0", "0", "")}}
        << 0 << 0;
    // Only the exact hidden path is dropped. Another 2002 interface still reaches rule 7.
    QTest::newRow("rule 5 is exact: mi_01&col03 goes to rule 7")
        << QJsonArray{device(pxw, "PXW-XKB-V1.2.0"), device("vid_248a&pid_2002&mi_01&col03")} << true << true
        << QJsonObject{{"248A2002", versionRecord("248A2002")},
                       {"PXW-XKB-V1.2.0", fullRecord(pxw, "", "", "PXW-XKB-V1.2.0", "0", "0", "")}}
        << 0 << 0;
    // Only model PXW-XKB-V1.2.0 sets the flag; V1.2.1 leaves the hidden interface to rule 7.
    QTest::newRow("another model sets no flag")
        << QJsonArray{device(pxw, "PXW-XKB-V1.2.1"), device(hidden2002)} << true << true
        << QJsonObject{{"248A2002", versionRecord("248A2002")},
                       {"PXW-XKB-V1.2.1", fullRecord(pxw, "", "", "PXW-XKB-V1.2.1", "0", "0", "")}}
        << 0 << 0;
    QTest::newRow("rule 6: 2001 col03 is passed over")
        << QJsonArray{device("vid_248a&pid_2001&mi_02&col03")} << true << true << QJsonObject() << 0 << 0;
    QTest::newRow("2001 col02 is listed by rule 4")
        << QJsonArray{device("vid_248a&pid_2001&mi_02&col02", "PXW-2001")} << true << true
        << QJsonObject{{"PXW-2001", fullRecord("vid_248a&pid_2001&mi_02&col02", "", "", "PXW-2001", "0", "0", "")}}
        << 0 << 0;

    // Worked example: vid_1a2c, pid_0e24 and a non-empty suffix after "&col" give the key
    // "1A2C0E24".
    QTest::newRow("rule 7: worked example")
        << QJsonArray{device("vid_1a2c&pid_0e24&mi_01&col03")} << true << true
        << QJsonObject{{"1A2C0E24", versionRecord("1A2C0E24")}} << 0 << 0;
    QTest::newRow("rule 7: no collection suffix")
        << QJsonArray{device("vid_1a2c&pid_0e24&mi_01")} << true << true << QJsonObject() << 0 << 0;
    // "&col" with nothing after it counts the same as no suffix.
    QTest::newRow("rule 7: nothing after &col")
        << QJsonArray{device("vid_1a2c&pid_0e24&mi_01&col")} << true << true << QJsonObject() << 0 << 0;
    QTest::newRow("rule 7: the last &col counts")
        << QJsonArray{device("vid_1a2c&pid_0e24&col01&col07")} << true << true
        << QJsonObject{{"1A2C0E24", versionRecord("1A2C0E24")}} << 0 << 0;
    // The key comes from the first vid/pid pair, even though the "&col" that qualifies the path
    // comes after the second pair.
    QTest::newRow("rule 7: two id pairs, the first pair with the last &col")
        << QJsonArray{device("vid_1111&pid_2222&mi_00#vid_3333&pid_4444&col05")} << true << true
        << QJsonObject{{"11112222", versionRecord("11112222")}} << 0 << 0;
    QTest::newRow("rule 7: mixed-case ids are upper-cased")
        << QJsonArray{device("vid_aBcD&pid_eF01&col01")} << true << true
        << QJsonObject{{"ABCDEF01", versionRecord("ABCDEF01")}} << 0 << 0;
    // These exclusions drop the paths before rule 7, whatever their suffix.
    QTest::newRow("exclusion: 258a 0015 col02")
        << QJsonArray{device("vid_258a&pid_0015&mi_01&col02")} << true << true << QJsonObject() << 0 << 0;
    QTest::newRow("exclusion: 258a 0017 in any case")
        << QJsonArray{device("vid_258a&pid_0017&mi_01&col01")} << true << true << QJsonObject() << 0 << 0;
    QTest::newRow("exclusion: the VELMORANDVD text")
        << QJsonArray{device("velmorandvd&vid_1234&pid_5678&col01")} << true << true << QJsonObject() << 0 << 0;
    // The exclusions apply only to rule 7. A listed rule 4 path with the same vendor is still
    // recorded.
    QTest::newRow("exclusion does not reach rule 4")
        << QJsonArray{device("vid_258a&pid_0013&mi_01&col02", "RCV-0013")} << true << true
        << QJsonObject{{"RCV-0013", fullRecord("vid_258a&pid_0013&mi_01&col02", "", "", "RCV-0013", "0", "0", "")}}
        << 0 << 0;
}

void DeviceScanTest::rules()
{
    QFETCH(QJsonArray, devices);
    QFETCH(bool, keyboardUp);
    QFETCH(bool, receiverUp);
    QFETCH(QJsonObject, expected);
    QFETCH(int, keyboardInits);
    QFETCH(int, receiverInits);

    // Sets whether each probe's init reports success for this row.
    m_kb->initResult = keyboardUp ? 1 : 0;
    m_ms->initResult = receiverUp ? 1 : 0;
    ScanState state;
    const DeviceRecords records = scan(devices, state);
    QCOMPARE(text(records), text(expected));
    QCOMPARE(m_kb->initCalls, keyboardInits);
    QCOMPARE(m_ms->initCalls, receiverInits);
    // The init arguments are checked only when init ran, since the probe state holds nothing new
    // otherwise.
    if (keyboardInits) {
        QCOMPARE(m_kb->vid, quint16(0x05AC));
        QCOMPARE(m_kb->pid, quint16(0x024F));
        QCOMPARE(m_kb->window, devlib::WindowHandle(0)); // no main window in this test
    }
    // The receiver's init is given two product ids, a fixed extra value and a null pointer.
    if (receiverInits) {
        QCOMPARE(m_ms->vid, quint16(0x258A));
        QCOMPARE(m_ms->pidA, quint16(0x002E));
        QCOMPARE(m_ms->pidB, quint16(0x002F));
        QCOMPARE(m_ms->extra, 0x3335);
        QVERIFY(m_ms->psd == nullptr);
    }
}

void DeviceScanTest::pausesBeforeAskingPorthaven()
{
    int journalAtPause = -1;
    // The hook reads the journal at the moment of the pause, so 0 here shows that the library was
    // not called before the pause.
    m_sleeper.onPause = [&] { journalAtPause = m_sim->takeJournal().size(); };
    ScanState state;
    scan(QJsonArray{device("vid_0c45&pid_8075&mi_00")}, state);
    // The hook captures a local by reference and m_sleeper outlives this test, so the hook is
    // cleared before the local goes away.
    m_sleeper.onPause = nullptr;
    QCOMPARE(m_sleeper.pauses, std::vector<int>{1000});
    QCOMPARE(journalAtPause, 0);
    const QStringList journal = m_sim->takeJournal();
    // After the pause there is exactly one call to the library, the device listing.
    QCOMPARE(journal.size(), 1);
    QVERIFY(journal.first().startsWith(QLatin1String("dcDevices\t")));
}

// A library that cannot be loaded gives an empty result, even though the state already held an
// "OLD" record. The pause is still taken first.
void DeviceScanTest::porthavenMissing()
{
    ScanState state;
    state.scanMap.insert(QStringLiteral("OLD"), versionRecord(QStringLiteral("OLD")));
    DeviceSettings settings = probeLibraries(&m_sleeper);
    settings.porthaven = QStringLiteral("NoSuchPorthaven");
    settings.scanState = &state;
    DeviceFunctions functions(nullptr, settings);
    QVERIFY(functions.scanDevices().isEmpty());
    QCOMPARE(m_sleeper.pauses, std::vector<int>{1000});
}

// The flag lives in ScanState. In the first scan the hidden interface comes before the flag is
// set, so rule 7 lists it, and the flag is set afterwards.
void DeviceScanTest::pxwXkbFlagStaysAcrossScans()
{
    const QJsonObject hidden = device(QStringLiteral("vid_248a&pid_2002&mi_00&col03"));
    const QJsonObject pxw = device(QStringLiteral("vid_248a&pid_2002&mi_01&col02"), QStringLiteral("PXW-XKB-V1.2.0"));
    ScanState state;
    QVERIFY(scan(QJsonArray{hidden, pxw}, state).contains(QStringLiteral("248A2002")));
    QCOMPARE(state.pxwXkbFlag, 1);
    // Later scans pass the interface over, even without the PXW-XKB device.
    QVERIFY(scan(QJsonArray{hidden}, state).isEmpty());
    QCOMPARE(state.pxwXkbFlag, 1);
}

void DeviceScanTest::collectionPatternList()
{
    // removeDuplicates returns how many entries it removed, so 0 means all 232 patterns are
    // distinct. 3006's absence matches the rules row for it.
    QStringList patterns = DeviceScanner::collectionPatterns();
    QCOMPARE(patterns.size(), 232);
    QCOMPARE(patterns.removeDuplicates(), 0);
    QVERIFY(patterns.contains(QStringLiteral("vid_276d&pid_2238.*&col02")));
    QVERIFY(patterns.contains(QStringLiteral("vid_248a&pid_5b49.*&col01")));
    QVERIFY(patterns.contains(QStringLiteral("vid_1956&pid_3000.*&col02")));
    QVERIFY(!patterns.contains(QStringLiteral("vid_1956&pid_3006.*&col02")));
}

// Writes the whole description, including keys like "count" or "listFails", and points the
// simulated library at the file. The settings are built by hand rather than with probeLibraries,
// with a fresh DeviceMap.
DeviceRecords DeviceScanTest::scanDescription(const QJsonObject &description, ScanState &state)
{
    const QString name = m_descriptions.filePath(QStringLiteral("described-%1.json").arg(++m_described));
    QFile file(name);
    // QVERIFY returns void on failure and so cannot be used in a function that returns records;
    // qFatal stops the run instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(description).toJson()) <= 0)
        qFatal("cannot write %s", qPrintable(name));
    file.close();
    qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(name));
    DeviceSettings settings;
    settings.sleeper = &m_sleeper;
    settings.scanState = &state;
    DeviceFunctions functions(std::make_shared<DeviceMap>(), settings);
    return functions.scanDevices();
}

// Tables no well-behaved library writes, described to the simulated one.
void DeviceScanTest::describedTables_data()
{
    QTest::addColumn<QJsonObject>("description");
    QTest::addColumn<QJsonObject>("expected");

    QJsonArray generics;
    QJsonObject all;
    // One entry per table slot, with zero-padded decimal ids: k = 7 gives the path
    // "vid_aaaa&pid_0007&col01" and the key "AAAA0007".
    for (int k = 0; k < porthaven::kMaxDevices; ++k) {
        const QString id = QStringLiteral("%1").arg(k, 4, 10, QLatin1Char('0'));
        generics.append(device(QStringLiteral("vid_aaaa&pid_%1&col01").arg(id)));
        all.insert("AAAA" + id, versionRecord("AAAA" + id));
    }
    // A count larger than the table yields only the table's entries, which the row names count as
    // 127.
    QTest::newRow("count 300: the 127 entries of the table")
        << QJsonObject{{"devices", generics}, {"count", 300}} << all;
    QTest::newRow("count 65535: the 127 entries of the table")
        << QJsonObject{{"devices", generics}, {"count", 65535}} << all;
    const QJsonArray two{device("vid_1a2c&pid_0e24&col01"), device("vid_1a2c&pid_0e25&col01")};
    QTest::newRow("count 1: the entries after it are not read")
        << QJsonObject{{"devices", two}, {"count", 1}} << QJsonObject{{"1A2C0E24", versionRecord("1A2C0E24")}};
    // Slots past the two described entries are empty and are skipped without a record.
    QTest::newRow("count 4: the empty entries after the list are passed over")
        << QJsonObject{{"devices", two}, {"count", 4}}
        << QJsonObject{{"1A2C0E24", versionRecord("1A2C0E24")}, {"1A2C0E25", versionRecord("1A2C0E25")}};
    QTest::newRow("count 0 beside two devices") << QJsonObject{{"devices", two}, {"count", 0}} << QJsonObject();
    // When the listing call fails, nothing is recorded even though devices are described.
    QTest::newRow("a failing list: nothing listed")
        << QJsonObject{{"devices", two}, {"listFails", true}} << QJsonObject();

    // A path filling its field: the path is all 510 units.
    const QString generic = hidPath(QStringLiteral("vid_1a2c&pid_0e24&col09"));
    // Pads the path to 510 units. With pathFillsField the entry has no terminating NUL, and rule 7
    // must still find the ids and "&col09".
    const QString longGeneric = generic + QString(510 - generic.size(), QLatin1Char('x'));
    QTest::newRow("path without a NUL unit, rule 7")
        << QJsonObject{{"devices", QJsonArray{QJsonObject{{"path", longGeneric}, {"pathFillsField", true}}}}}
        << QJsonObject{{"1A2C0E24", versionRecord("1A2C0E24")}};
    const QString hfd = hidPath(QStringLiteral("vid_0c45&pid_8075&mi_00"));
    const QString longHfd = hfd + QString(510 - hfd.size(), QLatin1Char('y'));
    // Rule 3 copies the path, so the record holds all 510 units, padding included.
    QTest::newRow("path without a NUL unit, rule 3: the record holds 510 units")
        << QJsonObject{{"devices", QJsonArray{QJsonObject{{"path", longHfd}, {"pathFillsField", true}}}}}
        << QJsonObject{{"0c458075", QJsonObject{{"DevicePath", longHfd}, {"Version", "0c458075"}}}};

    // Raw version and serial bytes of a listed collection interface.
    const QString qox = QStringLiteral("vid_258a&pid_0012&mi_01&col02");
    // The version and serial are given as raw byte text under a fixed model. Only those two fields
    // vary between the rows that follow.
    auto raw = [&](const char *version, const char *serial) {
        QJsonObject d = device(qox, QStringLiteral("QOX-WUV-V1.1.0"));
        d.insert("versionBytes", QString::fromLatin1(version));
        d.insert("serialBytes", QString::fromLatin1(serial));
        return QJsonObject{{"devices", QJsonArray{d}}};
    };
    // The expected record for these rows: battery and status are "0" and LastVersionNum is empty,
    // so only BluetoothVersion and Sn differ from row to row.
    auto record = [&](const QString &bluetooth, const QString &sn) {
        return QJsonObject{{"QOX-WUV-V1.1.0", fullRecord(qox, bluetooth, sn, "QOX-WUV-V1.1.0", "0", "0", "")}};
    };
    QTest::newRow("version up to its NUL, bytes after it ignored")
        << raw("31 2e 35 00 39", "41 42") << record("1.5", "AB");
    QTest::newRow("version of five digits, no NUL") << raw("31 30 2e 32 35", "41") << record("10.25", "A");
    QTest::newRow("version 0.00 is left empty") << raw("30 2e 30 30 00", "41") << record("", "A");
    QTest::newRow("version that is no number is left empty") << raw("ff 31 2e 30 00", "41") << record("", "A");
    // Fourteen bytes with no NUL fill the serial field and are read whole.
    QTest::newRow("serial of fourteen bytes, no NUL")
        << raw("31 2e 30", "53 4e 30 31 32 33 34 35 36 37 38 39 41 42") << record("1.0", "SN0123456789AB");
    QTest::newRow("serial up to its NUL") << raw("31 2e 30", "41 42 00 43 44") << record("1.0", "AB");
    // Invalid UTF-8 is decoded with the replacement character U+FFFD rather than being dropped.
    QTest::newRow("serial bytes that are no UTF-8")
        << raw("31 2e 30", "53 c3 28") << record("1.0", QStringLiteral("S\uFFFD("));
    QTest::newRow("serial beginning with NUL is empty") << raw("31 2e 30", "00 41") << record("1.0", "");
}

void DeviceScanTest::describedTables()
{
    QFETCH(QJsonObject, description);
    QFETCH(QJsonObject, expected);
    ScanState state;
    const DeviceRecords records = scanDescription(description, state);
    QCOMPARE(text(records), text(expected));
    // Every described table, even one that fails to list, takes the one scan pause.
    QCOMPARE(m_sleeper.pauses, std::vector<int>{DeviceFunctions::kScanPause});
}

void DeviceScanTest::listingForThePage()
{
    const QString screen = QStringLiteral("vid_276d&pid_2238&mi_02&col02");
    ScanState state;
    const DeviceRecords records = scan(
        QJsonArray{device("vid_1a2c&pid_0e24&col03"), fullDevice(screen, "DJF-FQV-V1.5.0.05", "1.05", "S", 9, 1)},
        state);
    // Builds the page's view of the records: a JSON array and a flag for whether a screen device
    // is present.
    const DeviceListing::Listing listing = DeviceListing::list(records);
    QVERIFY(listing.screenDevice);
    // Records in ascending key order, keys of each record in JSON's order.
    QCOMPARE(listing.json,
             QStringLiteral("[{\"Version\":\"1A2C0E24\"},{\"Battery\":\"9\",\"BluetoothVersion\":\"1.05\","
                            "\"ConnectStatus\":\"1\",\"DevicePath\":\"")
                 + QString(hidPath(screen)).replace(QLatin1String("\\"), QLatin1String("\\\\"))
                 + QStringLiteral("\",\"LastVersionNum\":\"05\",\"ProfileCount\":\"4\",\"Sn\":\"S\","
                                  "\"Version\":\"DJF-FQV-V1.5.0\"}]"));
    // No records give the empty array "[]" and no screen device.
    QCOMPARE(DeviceListing::list(DeviceRecords()).json, QStringLiteral("[]"));
    QVERIFY(!DeviceListing::list(DeviceRecords()).screenDevice);
    // Of the three cases checked, only true and false clears the remap.
    QVERIFY(DeviceListing::clearsMonitorRemap(true, false));
    QVERIFY(!DeviceListing::clearsMonitorRemap(true, true));
    QVERIFY(!DeviceListing::clearsMonitorRemap(false, false));
}

// Runs without a GUI application; the scan needs no window, and the keyboard init is given window
// 0.
QTEST_GUILESS_MAIN(DeviceScanTest)
#include "tst_device_scan.moc"

#include "client/devconfig/translators/DefaultTranslator.h"

#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/DefaultItems.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"
#include "client/devconfig/encoders/ValueEncoders.h"

#include <iterator>

using namespace ByteText;
using namespace DefaultItems;
using DocumentText::attribute;

namespace {

// A root key written with one property write: its `index`, its value in the
// given form and a length. These are the items that need nothing else.
struct KeyWrite
{
    const char *name;
    enum Value { AsIs, Hex, PerformanceFigures } value;
    enum Length { OneByte, KeyLength } length;
    Next next;
};

constexpr KeyWrite kRoute{"Route", KeyWrite::Hex, KeyWrite::OneByte, Next::End};
constexpr KeyWrite kFullSpeed{"FullSpeed", KeyWrite::AsIs, KeyWrite::OneByte, Next::End};
constexpr KeyWrite kPerformance{"GlobalPerformance", KeyWrite::PerformanceFigures, KeyWrite::KeyLength,
                                Next::End};
constexpr KeyWrite kKnob{"GlobalKnob", KeyWrite::AsIs, KeyWrite::KeyLength, Next::End};
constexpr KeyWrite kHibernate{"Hibernate", KeyWrite::AsIs, KeyWrite::KeyLength, Next::End};
constexpr KeyWrite kMoveLightSwitch{"MoveLightSwitch", KeyWrite::AsIs, KeyWrite::OneByte, Next::GoOn};

const KeyWrite *const kKeyWrites[] = {&kRoute, &kFullSpeed, &kPerformance, &kKnob, &kHibernate,
                                      &kMoveLightSwitch};

// Root keys that other named items write with action "set".
const char *const kOtherNamedKeys[] = {"GlobalScreen", "SyncDeviceInfo"};

template <const KeyWrite &W> Next writeKey(DocumentTranslator &t)
{
    const pugi::xml_node key = t.rootKey(W.name, "set");
    if (!key)
        return Next::GoOn;
    const QString value = attribute(key, "value");
    QString bytes = value;
    if (W.value == KeyWrite::Hex)
        bytes = hexOfDecimal(value);
    else if (W.value == KeyWrite::PerformanceFigures)
        bytes = ValueEncoders::parseByteLists(value);
    t.write(attribute(key, "index"), bytes,
            W.length == KeyWrite::OneByte ? QStringLiteral("1") : attribute(key, "length"));
    return W.next;
}

// Resets the device to its defaults; the document's other changes are not written.
Next reset(DocumentTranslator &t)
{
    if (!t.select("/configuration[@action='reset']"))
        return Next::GoOn;
    t.resetDevice();
    return Next::End;
}

// The first changed parameter: sleep time, screen sleep group, lift height
// or report rate.
Next parameters(DocumentTranslator &t)
{
    const pugi::xml_node key = t.select("/configuration/parameters/key[@action='set']");
    if (!key)
        return Next::GoOn;
    const QString name = attribute(key, "name");
    const QString index = attribute(key, "index");
    const QString value = attribute(key, "value");
    auto byte = [](const QString &decimalText) { return hex(decimal(decimalText) % 256); };
    if (name == QLatin1String("sleep")) {
        t.write(index, byte(value), QStringLiteral("1"));
    } else if (name == QLatin1String("sleepscreen") || name == QLatin1String("ratesscreen")) {
        // The screen's sleep settings go out together, whichever changed.
        const pugi::xml_node sleepScreen = t.select("/configuration/parameters/key[@name='sleepscreen']");
        auto orZero = [](const QString &v) { return v.isEmpty() ? QStringLiteral("0") : v; };
        t.write(index,
                joined({byte(orZero(attribute(t.select("/configuration/parameters/key[@name='sleep']"), "value"))),
                        byte(orZero(attribute(sleepScreen, "value"))),
                        byte(orZero(attribute(t.select("/configuration/parameters/key[@name='ratesscreen']"),
                                              "value"))),
                        byte(orZero(attribute(sleepScreen, "sync")))}),
                QString::number(kScreenSleepBytes));
    } else if (name == QLatin1String("SensorAltitude")) {
        t.write(index, value, QStringLiteral("1"));
    } else if (name == QLatin1String("Reportrate")) {
        t.write(index, codeOfReportRate(decimal(value)), QStringLiteral("1"));
    }
    return Next::GoOn;
}

// The current DPI stage, then that stage's record.
Next dpiSet(DocumentTranslator &t)
{
    const pugi::xml_node dpi = t.select("/configuration/dpi[@action='set']");
    if (!dpi)
        return Next::GoOn;
    const QString current = attribute(dpi, "current");
    const pugi::xml_node stage = t.selectNamed("/configuration/dpi/key[@name=$name]", QStringLiteral("Dpi") + current);
    const QString record = KeyAssignmentEncoders::encodeKeyAssignment(
        t.translation(), t.deviceKey(), QStringLiteral("Dpi"),
        attribute(stage, "sync") + QLatin1Char('|') + attribute(stage, "x") + QLatin1Char('|') + attribute(stage, "y"));
    t.write(attribute(dpi, "index"), current, QStringLiteral("1"));
    t.pause(kSettlePauseMs);
    t.write(attribute(stage, "index"), record, QString::number(kDpiRecordBytes));
    return Next::GoOn;
}

using Item = Next (*)(DocumentTranslator &);

// The items in the order they run. Most items that change a single setting
// end the translation; the lighting, key, parameter and DPI items let the
// list go on, so one document can carry several of those changes.
const Item kItems[] = {
    reset,
    writeKey<kRoute>,              // radio route, as hex; ends
    writeKey<kFullSpeed>,          // full-speed switch; ends
    lighting,                      // light mode and its Default key or per-key colours
    leftLighting,                  // the left light strip
    writeKey<kPerformance>,        // screen keyboard's performance figures; ends
    writeKey<kKnob>,               // screen keyboard's knob; ends
    screenUpload,                  // screen image; ends
    screenRemoval,                 // removes the screen image
    deviceStatus,                  // status read-back; ends
    resetFlag,                     // reset flag read-back; ends
    lightingGet,                   // light read-back; ends
    writeKey<kHibernate>,          // hibernation; ends
    keyAssignment,                 // the assigned key's record
    keyConfiguration,              // a key's route settings
    keyOverride,                   // a key's override record
    parameters,                    // sleep, screen sleep, lift height, report rate
    dpiGet,                        // DPI stage and report rate read-back; ends
    dpiSet,                        // DPI stage
    writeKey<kMoveLightSwitch>,    // light switch on movement
    keyDelete,                     // clears a key
};

} // namespace

namespace DefaultItems {

namespace {
constexpr int kReportRates[] = {125, 250, 500, 1000, 2000, 4000, 8000};
constexpr int kDefaultRateCode = 3; // 1000 Hz
} // namespace

int reportRateOfCode(int code)
{
    return code >= 0 && code < int(std::size(kReportRates)) ? kReportRates[code] : -1;
}

QString codeOfReportRate(int rate)
{
    for (int code = 0; code < int(std::size(kReportRates)); ++code) {
        if (kReportRates[code] == rate)
            return QString::number(code);
    }
    return QString::number(kDefaultRateCode);
}

bool isNamedRootKey(const pugi::xml_node &key)
{
    for (const KeyWrite *write : kKeyWrites) {
        if (DocumentText::hasValue(key, "name", write->name))
            return true;
    }
    for (const char *other : kOtherNamedKeys) {
        if (DocumentText::hasValue(key, "name", other))
            return true;
    }
    return false;
}

} // namespace DefaultItems

DefaultTranslator::DefaultTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver)
    : DocumentTranslator(handler, std::move(driver))
{
}

void DefaultTranslator::run(const QString &xml)
{
    if (!load(xml))
        return;
    for (Item item : kItems) {
        if (item(*this) == Next::End)
            return;
    }
    // Every item let the list go on: the page gets its own text back.
    sendToPage(xml);
}

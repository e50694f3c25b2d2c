// Read-back items of the default translator: each reads device properties
// (or input reports), fills the values into the document and answers the
// page with the processed document.
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/DefaultItems.h"

using namespace ByteText;
using DocumentText::attribute;
using DocumentText::childKey;
using DocumentText::setAttribute;

namespace DefaultItems {

namespace {
const QString kSetAction = QStringLiteral("action=\"set\"");
const QString kGetAction = QStringLiteral("action=\"get\"");
constexpr int kDefaultReportRate = 1000; // a status code outside the table

// The first four rate codes an input report may carry; others are taken as they are.
constexpr int kLastReportedRateCode = 3;

// The dpi command that asks the device to report its current stage (and,
// on the report-rate property, its rate).
const QString kReportRequest = QStringLiteral("5");
} // namespace

Next deviceStatus(DocumentTranslator &t)
{
    const pugi::xml_node key = t.rootKey("SyncDeviceInfo", "set");
    if (!key)
        return Next::GoOn;
    const QStringList answer = nonEmptyParts(t.read(decimal(attribute(key, "index")), kStatusBytes), QLatin1Char(','));
    // A short answer carries no trustworthy status: the document is sent
    // back as it is rather than filled with partial values.
    if (answer.size() >= kStatusBytes) {
        int p[kStatusBytes];
        for (int i = 0; i < kStatusBytes; ++i)
            p[i] = byteValue(answer[i]);
        // battery, DPI stage (from 1), stage resolution (low, high), rate
        // code, sleep time, unused, lift height, light mode, light direction
        setAttribute(t.rootKey("Electricity", nullptr), "value",
                     QString::number(p[0]) + QLatin1Char(',') + QString::number(p[1]), false);
        const pugi::xml_node dpi = t.select("/configuration/dpi");
        setAttribute(dpi, "current", QString::number(p[2] - 1), false);
        const pugi::xml_node stage = childKey(dpi, QStringLiteral("Dpi") + QString::number(p[2] - 1));
        const QString resolution = QString::number(p[3] + 256 * p[4]);
        setAttribute(stage, "x", resolution, false);
        setAttribute(stage, "y", resolution, false);
        setAttribute(stage, "value", resolution, true);
        const int rate = reportRateOfCode(p[5]);
        setAttribute(t.select("/configuration/parameters/key[@name='Reportrate']"), "value",
                     QString::number(rate >= 0 ? rate : kDefaultReportRate), false);
        setAttribute(t.select("/configuration/parameters/key[@name='sleep']"), "value", QString::number(p[6]), false);
        setAttribute(t.select("/configuration/parameters/key[@name='SensorAltitude']"), "value",
                     QString::number(p[8]), false);
        const pugi::xml_node mode = t.select("/configuration/light/mode");
        setAttribute(mode, "index", QString::number(p[9]), false);
        setAttribute(childKey(mode, QStringLiteral("LightMode")), "value", QString::number(p[9]), false);
        setAttribute(childKey(mode, QStringLiteral("LightDirection")), "value", QString::number(p[10]), false);
    }
    t.reply({kSetAction});
    return Next::End;
}

Next resetFlag(DocumentTranslator &t)
{
    if (!t.rootKey("ResetFlg", "get"))
        return Next::GoOn;
    const int flag = byteValue(t.read(kResetFlagProperty, 1));
    setAttribute(t.rootKey("ResetFlg", nullptr), "value", QString::number(flag), true);
    t.reply({kGetAction});
    return Next::End;
}

Next lightingGet(DocumentTranslator &t)
{
    if (!t.select("/configuration/light/mode[@action='get']"))
        return Next::GoOn;
    static const char *const names[] = {"LightMode", "LightBrightness", "LightSpeed", "LightDirection"};
    constexpr int kCount = int(sizeof names / sizeof *names);
    int values[kCount];
    for (int i = 0; i < kCount; ++i)
        values[i] = byteValue(t.read(kLightModeProperty + i, 1));
    setAttribute(t.select("/configuration/light/mode[@name='Default']"), "index", QString::number(values[0]), true);
    for (int i = 0; i < kCount; ++i) {
        setAttribute(t.selectNamed("/configuration/light/mode/key[@name=$name]", QLatin1String(names[i])), "value",
                     QString::number(values[i]), true);
    }
    t.reply({kSetAction});
    return Next::End;
}

Next dpiGet(DocumentTranslator &t)
{
    const pugi::xml_node dpi = t.select("/configuration/dpi[@action='get']");
    if (!dpi)
        return Next::GoOn;
    t.write(attribute(dpi, "index"), kReportRequest, QStringLiteral("1"));
    t.pause(kSettlePauseMs);
    const int stage = t.readReportByte(kInputReportTimeoutMs);
    t.pause(kSettlePauseMs);
    t.write(QString::number(kReportRateProperty), kReportRequest, QStringLiteral("1"));
    int rate = t.readReportByte(kInputReportTimeoutMs);
    if (rate >= 0 && rate <= kLastReportedRateCode)
        rate = reportRateOfCode(rate);
    // Without an answering report the document keeps the values it has.
    if (stage >= 0)
        setAttribute(dpi, "current", QString::number(stage), true);
    if (rate >= 0)
        setAttribute(t.select("/configuration/parameters/key[@name='Reportrate']"), "value", QString::number(rate), true);
    t.reply({kSetAction, kGetAction});
    return Next::End;
}

} // namespace DefaultItems

#include "client/devconfig/translators/HfdItems.h"

#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdTranslator.h"
#include "client/devices/CommandString.h"

#include <QDebug>

using DocumentText::attribute;

namespace HfdItems {

namespace {

const QString kZero = QStringLiteral("0x00");
const QString kColourEntryMark = QStringLiteral("0x80");
// Bytes 1 of a numbered record, and 8-15 of every record.
const QString kNumberedRecordMark = QStringLiteral("0x01");
const char *const kModeRecordTail[] = {"0x01", "0x10", "0x0c", "0x00", "0x00", "0x00", "0xAA", "0x55"};

// Red, green and blue: characters 0-1, 2-3 and 4-5 of a colour text.
QStringList colourBytes(const QString &rgb)
{
    return {pageByte(rgb.mid(0, 2)), pageByte(rgb.mid(2, 2)), pageByte(rgb.mid(4, 2))};
}

QStringList modeRecord(const QString &first, const QString &second, const QStringList &colour,
                       const QString &direction, const QString &brightness, const QString &speed)
{
    QStringList record{first, second};
    record << colour << direction << brightness << speed;
    for (const char *byte : kModeRecordTail)
        record << QLatin1String(byte);
    return record;
}

QString modeValue(const pugi::xml_node &mode, const char *name)
{
    return attribute(DocumentText::childKey(mode, QLatin1String(name)), "value");
}

} // namespace

QString pageByte(const QString &text)
{
    return QStringLiteral("%1").arg(CommandString::partByte(text), 2, 16, QLatin1Char('0'));
}

QStringList perKeyColourArea(const pugi::xml_node &mode)
{
    QStringList area;
    area.reserve(kColourEntries * kColourEntryBytes);
    for (int entry = 0; entry < kColourEntries; ++entry)
        area << kColourEntryMark << kZero << kZero << kZero;
    int skipped = 0;
    for (pugi::xml_node child = mode.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const qint64 entry = ByteText::truncatedDecimal(attribute(child, "rc"));
        if (entry < 0 || entry >= kColourEntries) {
            if (skipped++ == 0)
                qDebug() << "HFD per-key colour entry" << attribute(child, "rc") << "outside the table; skipped";
            continue;
        }
        const QStringList colour = colourBytes(attribute(child, "rgb"));
        for (int i = 0; i < colour.size(); ++i)
            area[int(entry) * kColourEntryBytes + 1 + i] = colour.at(i);
    }
    if (skipped > 1)
        qDebug() << skipped << "HFD per-key colour entries outside the table skipped";
    return area;
}

QStringList lightingModeArea(const QString &lightMode, const QString &rgb, const QString &direction,
                             const QString &brightness, const QString &speed)
{
    const QStringList colour = colourBytes(rgb);
    const QString directionByte = ByteText::hexOfDecimal(direction);
    const QString brightnessByte = ByteText::hexOfDecimal(brightness);
    const QString speedByte = ByteText::hexOfDecimal(speed);
    QStringList area;
    area.reserve(kModeAreaBytes);
    for (int k = 1; k <= kNumberedModeRecords; ++k)
        area << modeRecord(ByteText::hex(k), kNumberedRecordMark, colour, directionByte, brightnessByte, speedByte);
    area << modeRecord(ByteText::hexOfDecimal(lightMode), kZero, colour, directionByte, brightnessByte, speedByte);
    while (area.size() < kModeAreaBytes)
        area << kZero;
    return area;
}

Next lighting(HfdTranslator &t)
{
    const pugi::xml_node modeSet = t.select("/configuration/light/mode[@action='set']");
    const pugi::xml_node reset = t.select("/configuration[@action='reset']");
    if (modeSet || reset) {
        if (attribute(modeSet, "name") == QLatin1String("LightUp")) {
            t.transaction().send(HfdTransaction::perKeyColours(), perKeyColourArea(modeSet));
            return Next::End;
        }
        // A reset writes the device's first mode back.
        const pugi::xml_node mode = reset ? t.select("/configuration/light/mode[@index=0]") : modeSet;
        t.transaction().send(HfdTransaction::lightingModes(t.profileByte()),
                             lightingModeArea(modeValue(mode, "LightMode"), modeValue(mode, "LightRGB"),
                                              modeValue(mode, "LightDirection"), modeValue(mode, "LightBrightness"),
                                              modeValue(mode, "LightSpeed")));
    }
    t.pause(kAfterLightingPauseMs);
    return Next::GoOn;
}

} // namespace HfdItems

// Lighting items of the default translator: a light mode change with the
// setting of its Default mode or the per-key colour table.
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/DefaultItems.h"

using namespace ByteText;
using DocumentText::attribute;

namespace DefaultItems {

namespace {

// The I/O layer's block holds 2,048 bytes; a longer command is refused there.
constexpr int kMaxCommandParts = 2048;

// The mode number goes to the light element's own property.
void writeMode(DocumentTranslator &t, const pugi::xml_node &light, const pugi::xml_node &mode)
{
    t.write(attribute(light, "index"), hexOfDecimal(attribute(mode, "index")), attribute(light, "length"));
}

// One setting of the Default mode: a colour as three byte pairs, speed and
// brightness as written, mode and direction in hex. The left strip has no
// direction.
void writeDefaultModeKey(DocumentTranslator &t, const pugi::xml_node &key, bool left)
{
    const QString name = attribute(key, "name");
    const QString index = attribute(key, "index");
    const QString length = attribute(key, "length");
    const QString value = attribute(key, "value");
    if (name == QLatin1String("LightRGB")) {
        t.write(index, joined({value.mid(0, 2), value.mid(2, 2), value.mid(4, 2)}), length);
    } else if (name == QLatin1String("LightSpeed") || name == QLatin1String("LightBrightness")) {
        t.write(index, value, length);
    } else if (name == QLatin1String("LightMode") || (!left && name == QLatin1String("LightDirection"))) {
        t.write(index, hexOfDecimal(value), length);
    }
}

// Four entries per lit key (its key code and red, green, blue), padded to
// the table's size; then the device is told the table is complete.
void writePerKeyColours(DocumentTranslator &t, const pugi::xml_node &mode)
{
    QString command;
    command.reserve(kPerKeyColourEntries * 5);
    int entries = 0;
    auto add = [&](const QString &entry) {
        if (entries++)
            command += QLatin1Char(',');
        command += entry;
    };
    for (pugi::xml_node child = mode.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const QString rgb = attribute(child, "rgb");
        add(t.translation().driverCode(attribute(child, "name")));
        add(rgb.mid(0, 2));
        add(rgb.mid(2, 2));
        add(rgb.mid(4, 6));
        // Past the block size the I/O layer refuses the command whatever its
        // length says; stop collecting instead of growing without bound.
        if (entries > kMaxCommandParts)
            break;
    }
    while (entries < kPerKeyColourEntries)
        add(QStringLiteral("0x00")); // padded as padBytes does
    if (entries <= kMaxCommandParts)
        t.write(QString::number(kPerKeyColourProperty), command, attribute(mode, "length"));
    t.write(QString::number(kLightingDoneProperty), kLightingDone, QStringLiteral("1"));
}

} // namespace

Next lighting(DocumentTranslator &t)
{
    const pugi::xml_node light = t.select("/configuration/light");
    const pugi::xml_node mode = t.select("/configuration/light/mode[@action='set']");
    if (!mode)
        return Next::GoOn;
    writeMode(t, light, mode);
    const QString name = attribute(mode, "name");
    if (name == QLatin1String("Default")) {
        if (pugi::xml_node key = t.select("/configuration/light/mode/key[@action='set']"))
            writeDefaultModeKey(t, key, false);
    } else if (name == QLatin1String("LightUp")) {
        writePerKeyColours(t, mode);
    }
    return Next::GoOn;
}

Next leftLighting(DocumentTranslator &t)
{
    const pugi::xml_node light = t.select("/configuration/lightLeft");
    const pugi::xml_node mode = t.select("/configuration/lightLeft/mode[@action='set']");
    if (!mode)
        return Next::GoOn;
    writeMode(t, light, mode);
    if (attribute(mode, "name") == QLatin1String("Default")) {
        if (pugi::xml_node key = t.select("/configuration/lightLeft/mode/key[@action='set']"))
            writeDefaultModeKey(t, key, true);
    }
    return Next::GoOn;
}

} // namespace DefaultItems

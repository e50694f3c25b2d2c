#include "client/devconfig/translators/VysTranslator.h"

#include "client/devconfig/TranslationDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devices/DeviceKeys.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"

#include <QDebug>

using namespace ByteText;
using DocumentText::attribute;
using Next = DocumentTranslator::Next;

namespace {

// Device property numbers are one byte; the I/O layer would cut a larger
// (or negative) number to another property.
constexpr int kLastProperty = 255;
// The macro record carries the macro's byte count in one byte.
constexpr int kMaxMacroBytes = 255;
constexpr int kEntriesPerLitKey = 4;

// The exact assignment type that gets a macro record and play values.
const QString kMacroType = QStringLiteral("Macro");

bool isProperty(int index)
{
    return index >= 0 && index <= kLastProperty;
}

// Two lower-case hex digits, leading 0 kept.
QString byteHex(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0'));
}

// The play values a macro task carries after ":" as "type|value|count".
// Only a task with all three gives any: otherwise the key's own play type
// and count stay and the macro's value is 0.
struct MacroPlay
{
    bool given = false;
    QString type;
    int value = 0;
    QString count;
};

MacroPlay macroPlay(const QString &task)
{
    MacroPlay play;
    const QStringList halves = nonEmptyParts(task, QLatin1Char(':'));
    const QStringList values = halves.size() > 1 ? nonEmptyParts(halves.at(1), QLatin1Char('|')) : QStringList();
    if (values.size() < 3)
        return play;
    play.given = true;
    play.type = values.at(0);
    play.value = decimal(values.at(1));
    play.count = values.at(2);
    return play;
}

// Resets the device to its defaults; the document's other changes are not written.
Next reset(VysTranslator &t)
{
    if (!t.select("/configuration[@action='reset']"))
        return Next::GoOn;
    t.resetDevice();
    return Next::End;
}

// The per-key colour table: four entries per child of the LightUp mode (its
// key code and red, green, blue), cut or padded to the table's size.
QString colourTable(VysTranslator &t)
{
    const pugi::xml_node lightUp = t.select("/configuration/light/mode[@name='LightUp']");
    QStringList entries;
    entries.reserve(VysTranslator::kColourTableEntries);
    for (pugi::xml_node child = lightUp.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (entries.size() + kEntriesPerLitKey > VysTranslator::kColourTableEntries) {
            qDebug() << "VYS colour table: more lit keys than the table holds; the rest is left out";
            break;
        }
        const QString rgb = attribute(child, "rgb");
        entries << t.translation().driverCode(attribute(child, "name")) << rgb.mid(0, 2) << rgb.mid(2, 2)
                << rgb.mid(4, 6);
    }
    return joined(KeyAssignmentEncoders::padBytes(entries, VysTranslator::kColourTableEntries));
}

// The light mode number to the light element's property; modes from 100 on
// then get their colour table, lower modes end the run.
Next lighting(VysTranslator &t)
{
    const pugi::xml_node mode = t.select("/configuration/light/mode[@action='set']");
    if (!mode)
        return Next::GoOn;
    const pugi::xml_node light = t.select("/configuration/light");
    const int lightProperty = decimal(attribute(light, "index"));
    const int modeIndex = decimal(attribute(mode, "index"));
    if (!isProperty(lightProperty) || !isProperty(modeIndex)) {
        qDebug() << "VYS light mode" << modeIndex << "for property" << lightProperty
                 << "does not fit a device property; nothing written";
        return Next::End;
    }
    t.writeVys(QString::number(lightProperty), hex(modeIndex), attribute(light, "length"));
    if (modeIndex < VysTranslator::kFirstTableMode)
        return Next::End;
    t.writeVys(QString::number(modeIndex), colourTable(t), QString::number(VysTranslator::kColourTableEntries));
    return Next::GoOn;
}

// The first key set by the page: the profile number as is, or the key's record.
void keyAssignment(VysTranslator &t)
{
    const pugi::xml_node key = t.rootKey(nullptr, "set");
    if (!key)
        return;
    const int property = decimal(attribute(key, "index"));
    if (property == VysTranslator::kProfileProperty) {
        t.writeVys(QString::number(property), attribute(key, "value"), attribute(key, "length"));
        t.pause(VysTranslator::kSettlePauseMs);
        return;
    }
    if (property > VysTranslator::kLastKeyProperty)
        return;
    if (property < 0) {
        qDebug() << "VYS key index" << property << "is no device property; key not written";
        return;
    }
    t.pause(VysTranslator::kSettlePauseMs);

    QString playType = attribute(key, "playtype");
    QString playCount = attribute(key, "playcount");
    const pugi::xml_node function = DocumentText::firstElement(key);
    const QString type = attribute(function, "type");
    const QString task = attribute(function, "task");
    QString fragment = KeyAssignmentEncoders::encodeKeyAssignment(t.translation(), t.deviceKey(), type, task);
    QString a = QStringLiteral("0");
    QString b = QStringLiteral("0");

    if (type == kMacroType && t.deviceKey() == DeviceKeys::kVys) {
        const MacroPlay play = macroPlay(task);
        if (play.given) {
            playType = play.type;
            playCount = play.count;
            a = byteHex(play.value);
            b = byteHex(play.value >> 8);
        }
        const QStringList steps = nonEmptyParts(fragment, QLatin1Char(','));
        if (steps.isEmpty()) {
            qDebug() << "VYS macro for key" << property << "has no steps; key not written";
            return;
        }
        if (steps.size() > kMaxMacroBytes) {
            qDebug() << "VYS macro for key" << property << "has" << steps.size()
                     << "bytes, more than its record can count; key not written";
            return;
        }
        const int slot = t.findMacroIndex();
        if (slot == 0) {
            qDebug() << "VYS macro for key" << property << ": no free macro slot even after clearing them; "
                        "key not written";
            return;
        }
        fragment = QStringLiteral("0x04,%1,%2,0x00,").arg(hex(slot), hex(steps.size())) + joined(steps);
    }

    const QString command = QStringLiteral("0x01,%1,%2,%3,%4,0,0x00,0x00,0x00,0x00,0x00,")
                                .arg(QString::number(decimal(playType)), hexOfDecimal(playCount), a, b) +
                            fragment;
    const int length = nonEmptyParts(command, QLatin1Char(',')).size();
    t.pause(VysTranslator::kSettlePauseMs);
    t.writeVys(QString::number(property), command, QString::number(length));
}

// The first key cleared by the page: a record of zeros, through the common
// property entry point.
void keyDelete(VysTranslator &t)
{
    const pugi::xml_node key = t.rootKey(nullptr, "delete");
    if (!key)
        return;
    const int property = decimal(attribute(key, "index"));
    if (!isProperty(property)) {
        qDebug() << "VYS cleared key index" << property << "is no device property; nothing written";
        return;
    }
    t.write(QString::number(property),
            QStringLiteral("0x00") + QStringLiteral(",0x00").repeated(VysTranslator::kClearedKeyBytes - 1),
            QString::number(VysTranslator::kClearedKeyBytes));
}

} // namespace

VysTranslator::VysTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver)
    : DocumentTranslator(handler, std::move(driver))
{
}

void VysTranslator::run(const QString &xml)
{
    if (!load(xml))
        return;
    if (reset(*this) == Next::End || lighting(*this) == Next::End)
        return;
    keyAssignment(*this);
    keyDelete(*this);
    // The page gets its own text back, not the processed document.
    sendToPage(xml);
}

int VysTranslator::findMacroIndex()
{
    TranslationDevice &device = handler().device();
    const QString key = translation().currentDeviceKey();
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kMacroSlots; ++i) {
            if (device.isPropertyEmpty(key, kFirstMacroSlot + i, kMacroSlotBytes))
                return kFirstMacroSlot + i;
            const bool lastSlot = i == kMacroSlots - 1;
            if (lastSlot && pass == 0) {
                // Every slot is taken: the device's macros are cleared and
                // the search starts over once.
                for (int slot = 0; slot < kMacroSlots; ++slot)
                    device.clearProperty(key, kFirstMacroSlot + slot, kMacroSlotBytes);
            }
            if (!lastSlot || pass == 0)
                pause(kSlotPauseMs);
        }
    }
    return 0;
}

bool VysTranslator::writeVys(const QString &index, const QString &bytes, const QString &length)
{
    const int count = decimal(length);
    if (bytes.count(QLatin1Char(',')) + 1 != count) {
        qDebug() << "VYS command for property" << index << "has" << bytes.count(QLatin1Char(',')) + 1
                 << "parts but length" << length << "; not written";
        return false;
    }
    return handler().device().writePropertyForVYS(deviceKey(), index, bytes, QString::number(count));
}

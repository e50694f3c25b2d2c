#include "client/devconfig/translators/HfdItems.h"

#include "client/devconfig/Translation.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdTranslator.h"

#include <QDebug>


using ByteText::decimal;
using ByteText::hex;
using ByteText::hexOfDecimal;
using ByteText::nonEmptyParts;
using DocumentText::attribute;

namespace {

const QString kZero = QStringLiteral("0x00");
// The last two bytes of the key area.
constexpr char kAreaEndLow = char(0xaa);
constexpr char kAreaEndHigh = 0x55;

// The record parts of one key entry.
constexpr int kRecordParts = 4;

// Rapid fire of a mouse button: the button names the page sends in a
// "GKEY" task (the Driver document's names of the buttons), in the order
// they are compared, with their masks.
struct MouseButton
{
    const char *name;
    const char *mask;
};
constexpr MouseButton kMouseButtons[] = {
    {"mouseLeft", "0x01"},   {"mouseRight", "0x02"}, {"mouseMiddle", "0x04"},
    {"mouseForward", "0x10"}, {"mouseBack", "0x08"},
};

// Key combinations: the Driver codes of the keys joined by "+"; the codes
// of the modifiers are decimal digits that add up to the modifier byte.
QString keyCombination(Translation &t, const QString &task)
{
    const QStringList keys = nonEmptyParts(task, QLatin1Char('+'));
    QStringList codes;
    for (const QString &key : keys)
        codes << t.driverCode(key);
    const QString record = QStringLiteral("0x02,%1,%2,0x00");
    switch (codes.size()) {
    case 1:
        return record.arg(kZero, codes.at(0));
    case 2:
        return record.arg(codes.at(0), codes.at(1));
    case 3:
    case 4: {
        int modifiers = 0;
        for (int i = 0; i < codes.size() - 1; ++i)
            modifiers += decimal(codes.at(i));
        return record.arg(hex(modifiers), codes.last());
    }
    default:
        return {};
    }
}

// "<prefix>:<button>|<n>": rapid fire n times.
QString rapidFire(Translation &t, const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char(':'));
    const QStringList button = parts.size() > 1 ? nonEmptyParts(parts.at(1), QLatin1Char('|')) : QStringList();
    if (button.size() < 2)
        return {};
    QString mask;
    for (const MouseButton &known : kMouseButtons) {
        if (button.at(0) == QLatin1String(known.name)) {
            mask = QLatin1String(known.mask);
            break;
        }
    }
    if (mask.isEmpty())
        mask = t.driverCode(button.at(0));
    return QStringLiteral("0x07,%1,%2,%3").arg(hexOfDecimal(button.at(1)), mask, kZero);
}

// "<prefix>:<macro>|<unused>|<mode>": the macro stored under "index".
QString macro(const pugi::xml_node &element, const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char(':'));
    const QStringList values = parts.size() > 1 ? nonEmptyParts(parts.at(1), QLatin1Char('|')) : QStringList();
    if (values.size() < 3)
        return {};
    const QString mode = decimal(values.at(2)) == 2 ? QStringLiteral("2") : QStringLiteral("1");
    return QStringLiteral("0x06,%1,%2,%3").arg(hexOfDecimal(attribute(element, "index")), mode,
                                               hexOfDecimal(values.at(0)));
}

} // namespace

QString device_data_handler::encodeHfdKeyFunction(Translation &translation, const pugi::xml_node &assignment)
{
    const QString type = attribute(assignment, "type").toUpper();
    const QString task = attribute(assignment, "task");
    if (type == QLatin1String("MOUSE") || type == QLatin1String("MEDIA"))
        return translation.driverCode(task);
    if (type == QLatin1String("HOTKEY") || type == QLatin1String("KEYBOARD"))
        return keyCombination(translation, task);
    if (type == QLatin1String("GKEY"))
        return rapidFire(translation, task);
    if (type == QLatin1String("MACRO"))
        return macro(assignment, task);
    return {};
}

namespace HfdItems {

QByteArray keyFunctionArea(Translation &translation, const pugi::xml_node &root)
{
    QByteArray area(kKeyAreaBytes, '\0');
    int skipped = 0;
    for (pugi::xml_node key = root.first_child(); key; key = key.next_sibling()) {
        const QString rc = attribute(key, "rc");
        const pugi::xml_node assignment = DocumentText::firstElement(key);
        if (key.type() != pugi::node_element || rc.isEmpty() || !assignment)
            continue;
        const qint64 entry = ByteText::truncatedDecimal(rc);
        if (entry < 0 || entry >= kKeyEntries) {
            if (skipped++ == 0)
                qDebug() << "HFD key entry" << rc << "outside the key area; skipped";
            continue;
        }
        const QStringList parts =
            nonEmptyParts(device_data_handler::encodeHfdKeyFunction(translation, assignment), QLatin1Char(','));
        // An incomplete record (unknown type, missing code) leaves the key
        // without a function rather than with a partial one.
        const bool complete = parts.size() >= kRecordParts;
        for (int i = 0; i < kRecordParts; ++i)
            area[int(entry) * kKeyEntryBytes + i] = complete ? byteOf(parts.at(i)) : '\0';
    }
    if (skipped > 1)
        qDebug() << skipped << "HFD key entries outside the key area skipped";
    area[kKeyAreaBytes - 2] = kAreaEndLow;
    area[kKeyAreaBytes - 1] = kAreaEndHigh;
    return area;
}

Next keyFunctions(HfdTranslator &t)
{
    if (!t.select("/configuration/key[@action='set']") && !t.select("/configuration/key[@action='delete']")
        && !t.select("/configuration[@action='reset']"))
        return Next::GoOn;
    t.transaction().send(HfdTransaction::keyFunctions(t.profileByte()),
                         keyFunctionArea(t.translation(), t.select("/configuration")));
    return Next::GoOn;
}

Next power(HfdTranslator &t)
{
    if (!t.select("/configuration/key[@name='Power' and @action='set']"))
        return Next::GoOn;
    // Nobody is told the value; the debug log keeps it.
    qDebug() << "HFD power value" << t.transaction().requestPower();
    return Next::GoOn;
}

} // namespace HfdItems

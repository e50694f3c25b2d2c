#include "client/devconfig/translators/HfdItems.h"

#include "client/devconfig/Translation.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdTranslator.h"
#include "client/devices/CommandString.h"

#include <QDebug>
#include <QStringBuilder>

#include <algorithm>
#include <cstring>
#include <iterator>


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

// The first four non-empty ","-separated parts of a record text as bytes;
// false when it has fewer.
bool recordBytes(const QString &record, char *bytes)
{
    int found = 0;
    int start = 0;
    while (found < kRecordParts && start <= record.size()) {
        int end = record.indexOf(QLatin1Char(','), start);
        if (end < 0)
            end = record.size();
        if (end > start)
            bytes[found++] = char(CommandString::partByte(QStringView(record).mid(start, end - start)));
        start = end + 1;
    }
    return found == kRecordParts;
}

// An entry number: a decimal text, a fraction dropped.
qint64 entryNumber(const char *text)
{
    // Plain digits, as documents write them, need no number parser.
    qint64 value = 0;
    int digits = 0;
    for (const char *at = text; *at; ++at, ++digits) {
        if (*at < '0' || *at > '9' || digits == 9)
            return ByteText::truncatedDecimal(QString::fromUtf8(text));
        value = value * 10 + (*at - '0');
    }
    return digits ? value : 0;
}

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
// The task is read as the document's UTF-8 bytes ("+" is one byte there).
struct Combination
{
    static constexpr int kMostKeys = 4;
    QString codes[kMostKeys];
    int count = 0; // -1: five keys or more

    Combination(Translation &t, const char *task)
    {
        for (const char *at = task; *at;) {
            const char *end = std::strchr(at, '+');
            if (!end)
                end = at + std::strlen(at);
            if (end > at) {
                if (count == kMostKeys) {
                    count = -1;
                    return;
                }
                codes[count++] = t.driverCode(QByteArray::fromRawData(at, int(end - at)));
            }
            at = *end ? end + 1 : end;
        }
    }
    int modifiers() const
    {
        int sum = 0;
        for (int i = 0; i < count - 1; ++i)
            sum += decimal(codes[i]);
        return sum;
    }
    // Codes of one byte each: the record's four bytes follow without text.
    bool plain() const
    {
        for (int i = 0; i < count; ++i) {
            if (codes[i].isEmpty() || codes[i].contains(QLatin1Char(',')))
                return false;
        }
        return count > 0;
    }
    QString text() const
    {
        auto record = [](const QString &first, const QString &second) -> QString {
            return QStringLiteral("0x02,") % first % QLatin1Char(',') % second % QStringLiteral(",0x00");
        };
        switch (count) {
        case 1:
            return record(kZero, codes[0]);
        case 2:
            return record(codes[0], codes[1]);
        case 3:
        case 4:
            return record(hex(modifiers()), codes[count - 1]);
        default:
            return {};
        }
    }
    void bytes(char *record) const
    {
        record[0] = 0x02;
        record[1] = count == 1 ? '\0' : count == 2 ? HfdItems::byteOf(codes[0]) : char(modifiers() & 0xFF);
        record[2] = HfdItems::byteOf(codes[count - 1]);
        record[3] = '\0';
    }
};

bool isKeyCombination(const char *type)
{
    return qstrcmp(type, "KEYBOARD") == 0 || qstrcmp(type, "HOTKEY") == 0;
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
    return QStringLiteral("0x07,") % hexOfDecimal(button.at(1)) % QLatin1Char(',') % mask % QLatin1Char(',') % kZero;
}

// "<prefix>:<macro>|<unused>|<mode>": the macro stored under "index".
QString macro(const pugi::xml_node &element, const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char(':'));
    const QStringList values = parts.size() > 1 ? nonEmptyParts(parts.at(1), QLatin1Char('|')) : QStringList();
    if (values.size() < 3)
        return {};
    const QString mode = decimal(values.at(2)) == 2 ? QStringLiteral("2") : QStringLiteral("1");
    return QStringLiteral("0x06,") % hexOfDecimal(attribute(element, "index")) % QLatin1Char(',') % mode
           % QLatin1Char(',') % hexOfDecimal(values.at(0));
}

} // namespace

QString device_data_handler::encodeHfdKeyFunction(Translation &translation, const pugi::xml_node &assignment)
{
    // The type is compared in upper case; the names as the page writes
    // them need no conversion.
    const char *rawType = assignment.attribute("type").value();
    const char *task = assignment.attribute("task").value();
    static const char *const kTypes[] = {"MOUSE", "MEDIA", "HOTKEY", "KEYBOARD", "GKEY", "MACRO"};
    const char *type = nullptr;
    for (const char *name : kTypes) {
        if (qstrcmp(rawType, name) == 0)
            type = name;
    }
    if (!type) {
        const QString upper = QString::fromUtf8(rawType).toUpper();
        for (const char *name : kTypes) {
            if (upper == QLatin1String(name))
                type = name;
        }
    }
    auto is = [&](const char *name) { return type && qstrcmp(type, name) == 0; };
    if (is("MOUSE") || is("MEDIA"))
        return translation.driverCode(QByteArray::fromRawData(task, int(std::strlen(task))));
    if (is("HOTKEY") || is("KEYBOARD"))
        return Combination(translation, task).text();
    if (is("GKEY"))
        return rapidFire(translation, QString::fromUtf8(task));
    if (is("MACRO"))
        return macro(assignment, QString::fromUtf8(task));
    return {};
}

namespace HfdItems {

QByteArray keyFunctionArea(Translation &translation, const pugi::xml_node &root)
{
    QByteArray area(kKeyAreaBytes, '\0');
    int skipped = 0;
    for (pugi::xml_node key = root.first_child(); key; key = key.next_sibling()) {
        const pugi::xml_node assignment = DocumentText::firstElement(key);
        if (key.type() != pugi::node_element || !*key.attribute("rc").value() || !assignment)
            continue;
        const char *rc = key.attribute("rc").value();
        const qint64 entry = entryNumber(rc);
        if (entry < 0 || entry >= kKeyEntries) {
            if (skipped++ == 0)
                qDebug() << "HFD key entry" << rc << "outside the key area; skipped";
            continue;
        }
        char record[kRecordParts] = {};
        const Combination combination(translation, isKeyCombination(assignment.attribute("type").value())
                                                       ? assignment.attribute("task").value()
                                                       : "");
        if (combination.plain()) {
            combination.bytes(record); // the common case, without the record's text
        } else if (!recordBytes(device_data_handler::encodeHfdKeyFunction(translation, assignment), record)) {
            // An incomplete record (unknown type, missing code) leaves the
            // key without a function rather than with a partial one.
            std::fill(std::begin(record), std::end(record), '\0');
        }
        area.replace(int(entry) * kKeyEntryBytes, kRecordParts, record, kRecordParts);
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

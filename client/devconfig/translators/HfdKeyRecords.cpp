#include "client/devconfig/translators/HfdItems.h"

#include "client/devconfig/Translation.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devices/CommandString.h"

#include <QStringBuilder>

#include <cstring>

using ByteText::decimal;
using ByteText::hex;
using ByteText::hexOfDecimal;
using ByteText::nonEmptyParts;
using DocumentText::attribute;

namespace {

const QString kZero = QStringLiteral("0x00");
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

// Rapid fire of a mouse button: the button names the page sends in a
// "GKEY" task (the Driver document's names of the buttons), in the order
// they are compared, with their masks.
struct MouseButton
{
    const char *name;
    const char *mask;
    char maskByte;
};
constexpr MouseButton kMouseButtons[] = {
    {"mouseLeft", "0x01", 0x01},   {"mouseRight", "0x02", 0x02}, {"mouseMiddle", "0x04", 0x04},
    {"mouseForward", "0x10", 0x10}, {"mouseBack", "0x08", 0x08},
};

// ---- common records as bytes, without their text. Each gives what the
// record's text gives once the I/O layer has read it, or declines where
// only the text gives it exactly (numbers with other than ASCII in them,
// Driver codes of several parts or none); the key area then reads the text.

// A stretch of the document's UTF-8 text.
struct Slice
{
    const char *data;
    int size;
};

// The non-empty stretches of `text` between `separator`s; at most `most`,
// and `most` + 1 when there are more.
int slices(const char *text, int size, char separator, Slice *out, int most)
{
    int count = 0;
    for (int at = 0; at < size;) {
        const void *found = std::memchr(text + at, separator, size_t(size - at));
        const int end = found ? int(static_cast<const char *>(found) - text) : size;
        if (end > at) {
            if (count == most)
                return most + 1;
            out[count++] = {text + at, end - at};
        }
        at = end + 1;
    }
    return count;
}

bool isAscii(const Slice &s)
{
    for (int i = 0; i < s.size; ++i) {
        if (quint8(s.data[i]) >= 0x80)
            return false;
    }
    return true;
}

// The Driver code of a task; the lookup key reuses one buffer per thread.
QString codeOf(Translation &t, const Slice &task)
{
    thread_local QByteArray key;
    key.setRawData(task.data, uint(task.size));
    return t.driverCode(key);
}

// A decimal text as ByteText::decimal reads it; false for text beyond ASCII.
bool decimalOf(const Slice &s, int *value)
{
    if (!isAscii(s))
        return false;
    bool ok = false;
    const int v = QByteArray::fromRawData(s.data, s.size).trimmed().toInt(&ok);
    *value = ok ? v : 0;
    return true;
}

// A Driver code that is one part: its byte.
bool plainByte(const QString &code, char *byte)
{
    if (code.isEmpty() || code.contains(QLatin1Char(',')))
        return false;
    *byte = HfdItems::byteOf(code);
    return true;
}

// "<prefix>:<button>|<n>" as bytes.
bool rapidFireBytes(Translation &t, const char *task, char *record);
// "<prefix>:<macro>|<unused>|<mode>" with the macro's "index" as bytes.
bool macroBytes(const char *index, const char *task, char *record);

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
                codes[count++] = codeOf(t, {at, int(end - at)});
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

bool rapidFireBytes(Translation &t, const char *task, char *record)
{
    Slice parts[2];
    Slice button[2];
    if (slices(task, int(std::strlen(task)), ':', parts, 2) < 2
        || slices(parts[1].data, parts[1].size, '|', button, 2) < 2)
        return false; // too short for a record: the text path clears the entry
    int times = 0;
    if (!decimalOf(button[1], &times))
        return false;
    char target = 0;
    bool known = false;
    for (const MouseButton &b : kMouseButtons) {
        if (int(std::strlen(b.name)) == button[0].size && std::memcmp(b.name, button[0].data, size_t(button[0].size)) == 0) {
            target = b.maskByte;
            known = true;
            break;
        }
    }
    if (!known && !plainByte(codeOf(t, button[0]), &target))
        return false;
    record[0] = 0x07;
    record[1] = char(times & 0xFF);
    record[2] = target;
    record[3] = 0x00;
    return true;
}

bool macroBytes(const char *index, const char *task, char *record)
{
    Slice parts[2];
    Slice values[3];
    if (slices(task, int(std::strlen(task)), ':', parts, 2) < 2
        || slices(parts[1].data, parts[1].size, '|', values, 3) < 3)
        return false;
    int number = 0;
    int mode = 0;
    int macroIndex = 0;
    if (!decimalOf(values[0], &number) || !decimalOf(values[2], &mode)
        || !decimalOf({index, int(std::strlen(index))}, &macroIndex))
        return false;
    record[0] = 0x06;
    record[1] = char(macroIndex & 0xFF);
    record[2] = mode == 2 ? 2 : 1;
    record[3] = char(number & 0xFF);
    return true;
}

// The record of a key as bytes where that needs no text; false otherwise.
bool recordWithoutText(Translation &t, const pugi::xml_node &assignment, char *record)
{
    const char *type = assignment.attribute("type").value();
    const char *task = assignment.attribute("task").value();
    if (qstrcmp(type, "KEYBOARD") == 0 || qstrcmp(type, "HOTKEY") == 0) {
        const Combination combination(t, task);
        if (!combination.plain())
            return false;
        combination.bytes(record);
        return true;
    }
    if (qstrcmp(type, "MOUSE") == 0 || qstrcmp(type, "MEDIA") == 0)
        return recordBytes(codeOf(t, {task, int(std::strlen(task))}), record);
    if (qstrcmp(type, "GKEY") == 0)
        return rapidFireBytes(t, task, record);
    if (qstrcmp(type, "MACRO") == 0)
        return macroBytes(assignment.attribute("index").value(), task, record);
    return false;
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

QString HfdItems::encodeHfdKeyFunction(Translation &translation, const pugi::xml_node &assignment)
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

bool keyRecord(Translation &translation, const pugi::xml_node &assignment, char *record)
{
    if (recordWithoutText(translation, assignment, record))
        return true; // the common records, without their text
    return recordBytes(encodeHfdKeyFunction(translation, assignment), record);
}

} // namespace HfdItems

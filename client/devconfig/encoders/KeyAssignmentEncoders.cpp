/*
 * Turns the page's key assignment tasks into comma-separated byte texts for command strings.
 * encodeKeyAssignment picks an encoding by the assignment type, looks key names up among the
 * Translation's Driver codes and builds each type's fixed-prefix record. Macro tasks first pass
 * through parseMacroSteps, which maps step names to step kinds and values, and then through
 * encodeMacroSteps, which appends each step's bytes. Most encoders answer an empty text when a
 * task lacks a required part.
 */
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"

#include "client/devconfig/Translation.h"
#include "client/devconfig/encoders/ByteText.h"

#include <QDebug>

#include <cstdlib>

using namespace ByteText;

namespace {

// "Ctrl" -> "LCTRL" and so on; other names unchanged.
QString leftModifier(const QString &name)
{
    // Only these four exact spellings gain the L prefix: "Ctrl" becomes "LCTRL", while "ctrl"
    // passes unchanged.
    static const QStringList modifiers = {QStringLiteral("Ctrl"), QStringLiteral("Alt"),
                                          QStringLiteral("Shift"), QStringLiteral("Win")};
    return modifiers.contains(name) ? QLatin1Char('L') + name.toUpper() : name;
}

const QString kNoKey = QStringLiteral("ET");
const QString kZero = QStringLiteral("0x00");

// A combination of key names joined by "+", each looked up upper-cased.
// A task that yields no code at all names one key whose Driver name holds
// "+" or lower-case letters ("+", "Num 7", "Num +"): it is looked up whole,
// as written, so every key of the Driver document can be assigned alone.
QString encodeHotkey(Translation &t, const QString &task)
{
    QStringList codes;
    // "Ctrl+A" looks up "LCTRL" and "A"; a name with no Driver code adds an empty part, which the
    // join keeps.
    for (const QString &part : nonEmptyParts(task, QLatin1Char('+')))
        codes << t.driverCode(leftModifier(part).toUpper());
    QString joinedCodes = codes.join(QLatin1Char(','));
    // The whole task is looked up only when every looked-up code was empty, so a combination with
    // one known key is never looked up whole.
    if (nonEmptyParts(joinedCodes, QLatin1Char(',')).isEmpty())
        joinedCodes = t.driverCode(task);
    return KeyAssignmentEncoders::encodeHotkeyRecord(joinedCodes);
}

QString encodeDpi(const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char('|'));
    // Expects "mode|x|y"; fewer parts give an empty text, and any parts after the third are
    // ignored.
    if (parts.size() < 3)
        return {};
    return KeyAssignmentEncoders::encodeDpiRecord(parts[0], parts[1], parts[2]);
}

// MPT: three "key-number" entries, each to (key code, number).
QString encodeMpt(Translation &t, const QString &task)
{
    const QStringList entries = nonEmptyParts(task, QLatin1Char('|'));
    if (entries.size() < 3)
        return {};
    QStringList bytes;
    for (int i = 0; i < 3; ++i) {
        const QStringList parts = nonEmptyParts(entries[i], QLatin1Char('-'));
        if (parts.isEmpty())
            return {};
        // "ET" writes two zero bytes and needs no number, so "A-3|ET|B-5" encodes A's code, 3, two
        // zeros, B's code and 5 after the fixed prefix.
        if (parts[0] == kNoKey) {
            bytes << kZero << kZero;
            continue;
        }
        // A key without its number refuses the whole task, not only this entry.
        if (parts.size() < 2)
            return {};
        bytes << t.driverCode(parts[0]) << hexOfDecimal(parts[1]);
    }
    return QStringLiteral("0x08,0x00,0x00,0x00,") + joined(bytes);
}

// TGL: "key-time", the time in 10 ms steps.
QString encodeTgl(Translation &t, const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char('-'));
    if (parts.isEmpty())
        return {};
    QString key = kZero;
    QString time = kZero;
    if (parts[0] != kNoKey) {
        if (parts.size() < 2)
            return {};
        key = t.driverCode(parts[0]);
        // The time is divided by 10 in integer steps: "A-250" gives 25, written "19", and
        // remainders below 10 ms are lost.
        time = hex(decimal(parts[1]) / 10);
    }
    return QStringLiteral("0x07,0x00,0x00,0x00,") + key + QLatin1Char(',') + time;
}

// MT: "key-key-time".
QString encodeMt(Translation &t, const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char('-'));
    // Unlike TGL, all three parts are required even when a key is "ET"; "A-B-500" gives the two
    // codes and 50, written "32".
    if (parts.size() < 3)
        return {};
    auto key = [&](const QString &name) { return name == kNoKey ? kZero : t.driverCode(name); };
    return QStringLiteral("0x06,0x00,0x00,0x00,") + key(parts[0]) + QLatin1Char(',') +
           key(parts[1]) + QLatin1Char(',') + hex(decimal(parts[2]) / 10);
}

// DKS: four "key-flags" entries and a number.
QString encodeDks(Translation &t, const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char('|'));
    if (parts.size() < 5)
        return {};
    QStringList keys;
    QStringList flags;
    for (int i = 0; i < 4; ++i) {
        // Each of the first four entries is "key-flags", the flags being seven comma-separated
        // numbers; the fifth part is the trailing number.
        const QStringList entry = nonEmptyParts(parts[i], QLatin1Char('-'));
        if (entry.isEmpty())
            return {};
        if (entry[0] == kNoKey) {
            keys << kZero;
            flags << kZero;
            continue;
        }
        // An entry without flags, or with fewer than seven, refuses the whole task.
        const QString bits = entry.size() < 2 ? QString() : KeyAssignmentEncoders::encodeFlagBits(entry[1]);
        if (bits.isEmpty())
            return {};
        keys << t.driverCode(entry[0]);
        flags << bits;
    }
    // All four key codes come first, then all four flag bytes, then the fifth part in hexadecimal.
    const QString fragment = QStringLiteral("0x05,0x00,0x00,0x00,") + joined(keys) + QLatin1Char(',') +
                             joined(flags) + QLatin1Char(',') + hexOfDecimal(parts[4]);
    qDebug().noquote() << "DKS" << fragment;
    return fragment;
}

// Non-empty byte texts in `text`: a Driver code may hold several.
int countBytes(const QString &text)
{
    // Counts runs of non-comma characters: "0x84,0x1e,0x00" gives 3 and "a,,b" gives 2.
    int count = 0;
    bool inPart = false;
    for (const QChar c : text) {
        const bool separator = c == QLatin1Char(',');
        if (!separator && !inPart)
            ++count;
        inPart = !separator;
    }
    return count;
}

// Appends one macro step's bytes; returns the number of byte texts added,
// or -1 for a step whose value lacks a part (nothing appended).
int appendStep(QString &fragment, const KeyAssignmentEncoders::MacroStep &step)
{
    const QString &name = step.first;
    const QString &value = step.second;
    // Each step's text is appended directly and counted through countBytes, so a Driver code
    // holding several bytes counts all of them.
    auto add = [&](const char *lead, const QString &rest) {
        const QString bytes = QLatin1String(lead) + rest;
        fragment += bytes;
        return countBytes(bytes);
    };
    // Key and mouse steps write a lead byte, the code and a trailing zero; each down lead differs
    // from its up lead only by the 0x80 bit.
    if (name == QLatin1String("keyDown"))
        return add("0x84,", value + QStringLiteral(",0x00"));
    if (name == QLatin1String("keyUp"))
        return add("0x04,", value + QStringLiteral(",0x00"));
    if (name == QLatin1String("mDown"))
        return add("0x81,", value + QStringLiteral(",0x00"));
    if (name == QLatin1String("mUp"))
        return add("0x01,", value + QStringLiteral(",0x00"));
    // A delay of "1000" writes "0x06,e8,3", three byte texts.
    if (name == QLatin1String("delay"))
        return add("0x06,", lowHigh(truncatedDecimal(value)));
    if (name == QLatin1String("RelativeXY")) {
        const QStringList xy = nonEmptyParts(value, QLatin1Char(','));
        if (xy.size() < 2)
            return -1;
        const qint64 x = decimal(xy[0]);
        const qint64 y = decimal(xy[1]);
        // The vertical value is negated; negative values wrap into 16 bits.
        const qint64 X = x >= 0 ? x : 65536 - std::llabs(x);
        const qint64 Y = y > 0 ? 65536 - y : (y < 0 ? std::llabs(y) : 0);
        int added = 0;
        // An axis of 0 writes nothing; the X record ends with its own comma so the Y record can
        // follow it.
        if (X != 0)
            added += add("0x85,", lowHigh(X) + QLatin1Char(','));
        if (Y != 0)
            added += add("0x05,", lowHigh(Y));
        return added;
    }
    // An unknown step name appends nothing and counts 0.
    return 0;
}

} // namespace

QString KeyAssignmentEncoders::driverCode(Translation &translation, const QString &task)
{
    return translation.driverCode(task);
}

QString KeyAssignmentEncoders::driverVkCode(Translation &translation, const QString &task)
{
    return translation.driverVkCode(task);
}

QString KeyAssignmentEncoders::encodeKeyAssignment(Translation &t, const QString &deviceKey,
                                                 const QString &type, const QString &task)
{
    // The device key is set on the translation before any lookup below.
    t.setCurrentDeviceKey(deviceKey);
    const QString kind = type.toUpper();
    // These types are a single Driver code, and an unknown type at the end gives an empty text.
    if (kind == QLatin1String("MOUSE") || kind == QLatin1String("MACROFUN") ||
        kind == QLatin1String("MEDIA"))
        return t.driverCode(task);
    if (kind == QLatin1String("HOTKEY") || kind == QLatin1String("KEYBOARD"))
        return encodeHotkey(t, task);
    if (kind == QLatin1String("MACRO"))
        return encodeMacroSteps(parseMacroSteps(t, task));
    if (kind == QLatin1String("DPI"))
        return encodeDpi(task);
    // END is a fixed four-byte prefix followed by the task's Driver code.
    if (kind == QLatin1String("END"))
        return QStringLiteral("0x09,0x00,0x00,0x00,") + t.driverCode(task);
    if (kind == QLatin1String("MPT"))
        return encodeMpt(t, task);
    if (kind == QLatin1String("TGL"))
        return encodeTgl(t, task);
    if (kind == QLatin1String("MT"))
        return encodeMt(t, task);
    if (kind == QLatin1String("DKS"))
        return encodeDks(t, task);
    return {};
}

QList<KeyAssignmentEncoders::MacroStep> KeyAssignmentEncoders::parseMacroSteps(Translation &t,
                                                                           const QString &task)
{
    static const QMap<QString, QString> stepNames = {
        {QStringLiteral("键盘按下"), QStringLiteral("keyDown")},
        {QStringLiteral("键盘弹起"), QStringLiteral("keyUp")},
        {QStringLiteral("延迟"), QStringLiteral("delay")},
        {QStringLiteral("鼠标按下"), QStringLiteral("mDown")},
        {QStringLiteral("鼠标弹起"), QStringLiteral("mUp")},
        {QStringLiteral("相对定位XY"), QStringLiteral("RelativeXY")},
    };
    QList<MacroStep> steps;
    // Only the text before the first ':' is read. Steps are split on ')', so each piece reads
    // "name(value".
    const QStringList head = nonEmptyParts(task, QLatin1Char(':'));
    if (head.isEmpty())
        return steps;
    for (const QString &piece : nonEmptyParts(head.first(), QLatin1Char(')'))) {
        const int open = piece.indexOf(QLatin1Char('('));
        // A piece with no '(' or one starting with it has no name and is skipped, as is a name not
        // in the table.
        if (open <= 0)
            continue;
        const QString step = stepNames.value(piece.left(open).trimmed());
        if (step.isEmpty())
            continue;
        const QString written = piece.mid(open + 1).trimmed();
        // Delay and relative-move values are kept as written. Other values are Driver codes, and a
        // step whose code comes back empty is dropped.
        const bool literal = step == QLatin1String("delay") || step == QLatin1String("RelativeXY");
        const QString value = literal ? written : t.driverCode(leftModifier(written));
        if (!value.isEmpty())
            steps.append({step, value});
    }
    return steps;
}

QString KeyAssignmentEncoders::encodeMacroSteps(const QList<MacroStep> &steps)
{
    // A macro slot holds at most 798 bytes; the step that reaches the
    // limit is kept whole.
    constexpr int kLimit = 798;
    QString fragment;
    int count = 0;
    for (const MacroStep &step : steps) {
        // A step refused by appendStep adds nothing, not even its comma.
        const int added = appendStep(fragment, step);
        if (added < 0)
            continue;
        count += added;
        // Every kept step is followed by a comma, so a non-empty result ends with one; commas do
        // not count toward the limit.
        fragment += QLatin1Char(',');
        // The check follows the append, so the last step may push the total past 798.
        if (count >= kLimit)
            break;
    }
    return fragment;
}

QString KeyAssignmentEncoders::encodeHotkeyRecord(const QString &codes)
{
    QStringList parts = nonEmptyParts(codes, QLatin1Char(','));
    if (parts.isEmpty())
        return {};
    // A single code gets a zero modifier byte: "1e" becomes "0x02,0x00,1e,0".
    if (parts.size() == 1) {
        parts.prepend(kZero);
    } else {
        static const QStringList modifiers = {QStringLiteral("E0"), QStringLiteral("E1"),
                                              QStringLiteral("E2"), QStringLiteral("E3")};
        // Bits are set, not summed: a modifier named twice stays one
        // modifier instead of turning into the next one up.
        int mask = 0;
        for (QString &part : parts) {
            // E0 to E3 become bits 1, 2, 4 and 8 and their places are set to "0"; "E0,E2,1e" gives
            // mask 5 and "0x02,5,1e,0".
            const int bit = modifiers.indexOf(part);
            if (bit >= 0) {
                mask |= 1 << bit;
                part = QStringLiteral("0");
            }
        }
        // The first part is overwritten by the mask, and the last part is taken as the key.
        parts.first() = hex(mask);
    }
    return QStringLiteral("0x02,%1,%2,0").arg(parts.first(), parts.last());
}

QString KeyAssignmentEncoders::encodeDpiRecord(const QString &mode, const QString &x, const QString &y)
{
    const int m = decimal(mode);
    // Both values are divided by 50 first: x = 1600 gives 32, written "20" with a high byte of
    // 0x00.
    const QStringList a = dpiValueBytes(decimal(x) / 50);
    QStringList b = dpiValueBytes(decimal(y) / 50);
    // Mode 1 copies the X bytes into Y, while the mode text itself is written unchanged.
    if (m == 1)
        b = a; // one value for both axes
    return QStringLiteral("%1,%2,%3,%4,%5,0x00,0x00,0x00").arg(mode, a[0], a[1], b[0], b[1]);
}

QStringList KeyAssignmentEncoders::dpiValueBytes(int value)
{
    // For values above 4095, 5000 is "1388", giving "88" and "13".
    const QString s = hex(value);
    // Up to 255, the hex text is the low byte and 0x00 the high byte.
    if (value <= 255)
        return {s, kZero};
    // Three hex digits split into the last two and the first: 400 is "190", giving "90" and "1".
    if (value <= 4095)
        return {s.mid(1), s.left(1)};
    // Beyond three hex digits: the last two digits and the next byte up.
    return {s.right(2), hex((value >> 8) & 0xFF)};
}

QStringList KeyAssignmentEncoders::padBytes(QStringList bytes, int count)
{
    // Only pads; a list already longer than count is returned whole.
    while (bytes.size() < count)
        bytes << kZero;
    return bytes;
}

QString KeyAssignmentEncoders::encodeFlagBits(const QString &flags)
{
    const QStringList parts = nonEmptyParts(flags, QLatin1Char(','));
    // Only the first seven flags are read: fewer refuse the entry, and extras are ignored.
    if (parts.size() < 7)
        return {};
    qint64 e[7];
    for (int i = 0; i < 7; ++i)
        e[i] = decimal(parts[i]);
    // The fourth flag counts for both 8 and 16: the device reads that bit pair together.
    const qint64 v = e[0] + 2 * e[1] + 4 * e[2] + 8 * e[3] + 16 * e[3] + 32 * e[4] + 64 * e[5] + 128 * e[6];
    // "1,0,0,1,0,0,0" gives 1 + 8 + 16 = 25, written "19".
    qDebug() << "DKS flags" << v;
    return hex(v);
}

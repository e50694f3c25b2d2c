/*
 * Turns command text into I/O blocks and block bytes back into text: toBlock splits on commas and
 * reads each part with partByte, firstPartToBlock keeps only the first part, and toReadText
 * formats a span of a block. Each part becomes the low byte of a strtol-like base-16 value, so a
 * malformed part yields a byte rather than an error; only the part count or the length range
 * causes a refusal.
 */
#include "client/devices/CommandString.h"

#include <QStringList>

#include <climits>

namespace CommandString {

namespace {
int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool isCSpace(QChar c)
{
    const ushort u = c.unicode();
    // Space plus tab through carriage return (tab, newline, vertical tab, form feed, carriage
    // return), the white space C's isspace accepts in the C locale.
    return u == ' ' || (u >= '\t' && u <= '\r');
}
} // namespace

std::uint8_t partByte(QStringView part)
{
    int i = 0;
    const int n = part.size();
    while (i < n && isCSpace(part.at(i)))
        ++i;
    bool negative = false;
    if (i < n && (part.at(i) == QLatin1Char('+') || part.at(i) == QLatin1Char('-'))) {
        negative = part.at(i) == QLatin1Char('-');
        ++i;
    }
    // "0x" counts as a prefix only when a hex digit follows; otherwise the
    // "0" alone is the number, as in strtol.
    if (i + 2 < n && part.at(i) == QLatin1Char('0')
        && (part.at(i + 1) == QLatin1Char('x') || part.at(i + 1) == QLatin1Char('X'))
        && hexDigit(part.at(i + 2)) >= 0)
        i += 2;

    // Digits accumulate until the value passes INT_MAX + 1; after that they are only consumed. The
    // bound lets "-80000000" reach INT_MIN exactly: value 2147483648 is not saturated, and its
    // negation is INT_MIN, low byte 0x00.
    long long value = 0;
    bool saturated = false;
    for (; i < n; ++i) {
        const int d = hexDigit(part.at(i));
        if (d < 0)
            break;
        if (!saturated) {
            value = value * 16 + d;
            if (value > static_cast<long long>(INT_MAX) + 1)
                saturated = true;
        }
    }
    long long result = negative ? -value : value;
    if (saturated || result > INT_MAX)
        result = negative ? INT_MIN : INT_MAX;
    if (result < INT_MIN)
        result = INT_MIN;
    // Only the low 8 bits survive: "1ff" is 511 and gives 0xff, "-1" gives 0xff, a saturated
    // positive (INT_MAX) gives 0xff and a saturated negative (INT_MIN) gives 0x00.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(result)) & 0xFF);
}

int decimal(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool toBlock(const QString &command, int length, IoBlock &block)
{
    // Cleared before any check, so a refused command leaves no earlier bytes behind.
    block.fill(0);
    if (length < 0 || length > kMaxBytes)
        return false;
    // Splitting always yields at least one part (the empty text gives one empty part), so length 0
    // never matches; "0x1,,2" with length 3 gives 01 00 02.
    const QStringList parts = command.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != length)
        return false;
    for (int i = 0; i < length; ++i)
        block[size_t(i)] = partByte(parts.at(i));
    return true;
}

void firstPartToBlock(const QString &command, IoBlock &block)
{
    block.fill(0);
    // section(',', 0, 0) is the text before the first comma, or the whole text when there is none;
    // the rest of the block stays 0.
    block[0] = partByte(command.section(QLatin1Char(','), 0, 0));
}

QString toReadText(const IoBlock &block, int offset, int length)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    // Five characters per byte: "0x", two digits and a separating comma, one fewer for the last
    // byte.
    text.reserve(length * 5);
    for (int i = 0; i < length; ++i) {
        const std::uint8_t b = block[size_t(offset + i)];
        if (i)
            text += QLatin1Char(',');
        text += QLatin1String("0x");
        // High nibble first, then the low one: byte 0x1F gives "0x1f".
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0xF]);
    }
    return text;
}

} // namespace CommandString

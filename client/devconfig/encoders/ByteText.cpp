/*
 * Converts between the decimal texts found in documents and the hexadecimal byte texts of command
 * strings. Each reader answers 0 for input it cannot read.
 */
#include "client/devconfig/encoders/ByteText.h"

#include <algorithm>
#include <cmath>

namespace ByteText {

int decimal(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are dropped; "12a" fails and gives 0, which cannot be told apart from
    // "0".
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

qint64 truncatedDecimal(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // NaN and infinities give 0 rather than a clamped limit.
    if (!ok || !std::isfinite(value))
        return 0;
    // Kept far inside qint64 so the conversion is defined.
    constexpr double kLimit = 1e15;
    // Clamped first, then truncated toward zero: "3.9" gives 3 and "-3.9" gives -3.
    return static_cast<qint64>(std::trunc(std::max(-kLimit, std::min(kLimit, value))));
}

qint64 wholeDecimal(const QString &text)
{
    const QString digits = text.trimmed();
    const auto isDigit = [&](int at) { return at < digits.size() && digits[at] >= u'0' && digits[at] <= u'9'; };
    constexpr qint64 kLimit = 1000000000000000; // 1e15
    int at = 0;
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+'))
        ++at;
    const int first = at;
    qint64 value = 0;
    // Each digit step is capped at 1e15, and 1e15 times 10 still fits in qint64, so long digit
    // runs saturate instead of overflowing.
    for (; isDigit(at); ++at)
        value = std::min(kLimit, value * 10 + (digits[at].unicode() - u'0'));
    if (at == first)
        return 0;
    // A fraction is skipped digit by digit: "12.50" and "12." give 12, while ".5" has no whole
    // digits and already gave 0.
    if (at < digits.size() && digits[at] == u'.') {
        for (++at; isDigit(at); ++at) {
        }
    }
    // Any leftover character refuses the text, so "1e3" gives 0.
    if (at != digits.size())
        return 0;
    return negative ? -value : value;
}

QString hex(qint64 value)
{
    return QString::number(value, 16);
}

QString hexOfDecimal(const QString &decimalText)
{
    return hex(decimal(decimalText));
}

int byteValue(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const int value = digits.toInt(&ok, 16);
    return ok ? value : 0;
}

std::array<std::uint8_t, 3> colourBytes(const QString &rrggbb)
{
    std::array<std::uint8_t, 3> bytes{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint value = rrggbb.mid(2 * i, 2).toUInt(&ok, 16);
        // "ff8" gives 255, 8 and 0: a lone trailing digit is read by itself, and a missing pair
        // reads as 0.
        bytes[std::size_t(i)] = ok && value <= 0xFF ? std::uint8_t(value) : 0;
    }
    return bytes;
}

QString lowHigh(qint64 v)
{
    // Uses C++ truncating division: 1000 gives "e8,3", since 1000 % 256 is 232 and 1000 / 256 is
    // 3.
    return hex(v % 256) + QLatin1Char(',') + hex(v / 256);
}

QStringList nonEmptyParts(const QString &text, QChar separator)
{
    return text.split(separator, Qt::SkipEmptyParts);
}

QString joined(const QStringList &parts)
{
    return parts.join(QLatin1Char(','));
}

} // namespace ByteText

#pragma once
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The texts a translation reads from a document and writes into command
// strings. Shared by the encoders and the translators.
//
// Numbers in documents are decimal texts; a text that is no number (or one
// beyond 32 bits) counts as 0. Bytes in command strings are hexadecimal
// texts, lower-case and without a prefix unless a template writes "0x".
namespace ByteText {

// The text as a decimal integer; 0 when it is none.
int decimal(const QString &text);
// The text as a decimal number that may carry a fraction, truncated; 0 when
// it is none (kept within +-1e15).
qint64 truncatedDecimal(const QString &text);
// The text as decimal digits with an optional sign and an optional fraction
// of decimal digits, which is dropped ("3.7" gives 3); 0 when it is anything
// else (an exponent, another base). Kept within +-1e15.
qint64 wholeDecimal(const QString &text);
// `value` in lower-case hexadecimal without a prefix ("f" for 15, "-a" for -10).
QString hex(qint64 value);
// A decimal text written in hexadecimal: hex(decimal(text)).
QString hexOfDecimal(const QString &decimalText);
// A byte as a device answers it ("0x1f" or "1f") read as a number; 0 when none.
int byteValue(const QString &text);
// A colour written as six hexadecimal digits RRGGBB: characters 1-2, 3-4
// and 5-6 each read as one byte; a pair that is missing or is no
// hexadecimal number gives 0. Characters after the sixth are not read.
std::array<std::uint8_t, 3> colourBytes(const QString &rrggbb);
// Low byte (remainder with the sign of v) and high byte (v / 256, truncated),
// each in hexadecimal, joined by ",".
QString lowHigh(qint64 v);

// The parts of `text` between `separator`s, empty parts dropped.
QStringList nonEmptyParts(const QString &text, QChar separator);
// Parts joined by ",".
QString joined(const QStringList &parts);

} // namespace ByteText

#pragma once
#include <QString>
#include <QStringList>

// Value helpers of the default translator: the screen image digest and the
// performance figures of the screen keyboard.
namespace ValueEncoders {

// MD5 of the file `path` as 32 upper-case hex digits; empty for a file that
// cannot be read or lies outside `applicationFolder`.
QString fileMd5Hex(const QString &applicationFolder, const QString &path);
// Five JSON texts (the clock one in MHz) as ten byte texts; empty unless
// the text is a JSON array.
QString parseByteLists(const QString &json);
// Hundredths of x (rounded to the nearest) and its whole part, in hex, then
// "0x00", "0x00"; just "0x00", "0x00" for 0.
QStringList floatToBytes(double value);

} // namespace ValueEncoders

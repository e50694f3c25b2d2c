#pragma once
#include "client/devices/DeviceTable.h"

#include <QString>

#include <cstdint>

// Command strings: one device command as text, comma-separated parts, each
// part one byte in hexadecimal ("0x1f", "1f", " 10", or empty for 0).
namespace CommandString {

// The largest number of bytes a block can carry.
constexpr int kMaxBytes = porthaven::kBlockSize;
// Property reads deliver their bytes from this offset of the block.
constexpr int kPropertyOffset = 8;
constexpr int kMaxPropertyRead = porthaven::kBlockSize - kPropertyOffset; // 2,040

// One part read as a base-16 number the way C's strtol reads it: leading
// white space, an optional sign, an optional "0x"/"0X", then hex digits up
// to the first other character. No digits give 0; values beyond the signed
// 32-bit range saturate. The result is the low 8 bits.
std::uint8_t partByte(QStringView part);

// A decimal count or index text; a text that is no number gives 0.
int decimal(const QString &text);

// Fills `block` (cleared first) from `command` when it has exactly `length`
// parts (empty parts included) and 0 <= length <= kMaxBytes. Returns false
// and leaves the block cleared otherwise.
bool toBlock(const QString &command, int length, IoBlock &block);

// Only the first part of `command`, at offset 0 of a cleared block.
void firstPartToBlock(const QString &command, IoBlock &block);

// `length` bytes from `offset` as "0x" + two lower-case digits, joined by
// ","; the empty text for length 0. The caller keeps offset + length within
// the block.
QString toReadText(const IoBlock &block, int offset, int length);

} // namespace CommandString

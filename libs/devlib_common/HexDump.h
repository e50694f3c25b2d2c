#pragma once
#include "libs/devlib_common/DebugLog.h"

#include <cstdint>

namespace devlib {

// Hex dumps of byte buffers through a library's log: lines of two-digit
// lower-case values ("%02x "), `perLine` bytes a line. Each does nothing
// while the log is off or when `data` is null.
//
// After the last byte the line that is left is written too, also when it
// is empty. A line never grows past 509 characters: `grouped` ends the dump
// there, the others go on with a new line.
class HexDump
{
public:
    static constexpr std::size_t kLineLimit = 509;

    // The label and one blank start the first line and every later line
    // that has bytes to follow. A count of 0 writes the label line alone.
    static void labelled(DebugLog &log, const std::uint8_t *data, int count, int perLine,
                         const char *label);
    // As `labelled`, but the last byte of every group of `group` bytes is
    // followed by two blanks; nothing at all for a count of 0.
    static void grouped(DebugLog &log, const char *label, const std::uint8_t *data, int count,
                        int perLine, int group);
    // No label, no groups.
    static void plain(DebugLog &log, const std::uint8_t *data, int count, int perLine);
};

} // namespace devlib

/*
 * Turns byte buffers into lines of hex text and writes each line as one log entry. The three
 * public calls differ only in the DumpStyle they hand to one shared loop.
 */
#include "libs/devlib_common/HexDump.h"

#include <cstdio>
#include <string>

namespace devlib {

namespace {

struct DumpStyle
{
    const char *label = nullptr;
    int group = 0;          // 0: no groups
    bool endAtLimit = false; // the grouped dump stops at a full line
};

void dump(DebugLog &log, const std::uint8_t *data, int count, int perLine, const DumpStyle &style)
{
    const std::string start = style.label ? std::string(style.label) + " " : std::string();
    std::string line = start;
    int inLine = 0;
    int inGroup = 0;
    for (int i = 0; i < count; ++i) {
        char text[8];
        // Every group-th byte gets two trailing blanks instead of one. inGroup keeps counting
        // across line breaks.
        const bool groupEnd = style.group > 0 && ++inGroup == style.group;
        std::snprintf(text, sizeof text, groupEnd ? "%02x  " : "%02x ", data[i]);
        if (groupEnd)
            inGroup = 0;
        line += text;
        ++inLine;
        const bool more = i + 1 < count;
        // The length limit is checked before the per-line count. At 3 characters per byte and no
        // label, the 170th byte brings the line to 510 characters and forces it out.
        if (line.size() >= HexDump::kLineLimit) {
            log.log("%s", line.c_str());
            if (style.endAtLimit)
                return;
            // The label starts a new line only when more bytes follow. After the last byte the
            // line is left empty, and the final log below writes that empty line.
            line = more ? start : std::string();
            inLine = 0;
            continue;
        }
        if (inLine == perLine) {
            log.log("%s", line.c_str());
            line = more ? start : std::string();
            inLine = 0;
        }
    }
    log.log("%s", line.c_str());
}

} // namespace

void HexDump::labelled(DebugLog &log, const std::uint8_t *data, int count, int perLine, const char *label)
{
    if (!log.enabled() || !data)
        return;
    DumpStyle style;
    style.label = label;
    dump(log, data, count, perLine, style);
}

void HexDump::grouped(DebugLog &log, const char *label, const std::uint8_t *data, int count, int perLine,
                      int group)
{
    if (!log.enabled() || !data || count <= 0)
        return;
    DumpStyle style;
    style.label = label;
    style.group = group;
    style.endAtLimit = true;
    dump(log, data, count, perLine, style);
}

void HexDump::plain(DebugLog &log, const std::uint8_t *data, int count, int perLine)
{
    if (!log.enabled() || !data)
        return;
    dump(log, data, count, perLine, DumpStyle());
}

} // namespace devlib

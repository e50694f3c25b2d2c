/*
 * Maps a media code to a usage value by a linear search of a fixed table. A code that is not in
 * the table gives -1.
 */
#include "libs/devlib_common/MediaCodes.h"

namespace devlib {

namespace {
struct MediaUsage
{
    int code;
    int usage;
};
constexpr MediaUsage kTable[] = {
    {33, 0x0183}, {34, 0x00CD}, {35, 0x00B7}, {36, 0x00B6}, {37, 0x00B5}, {38, 0x00E9},
    {39, 0x00EA}, {40, 0x00E2}, {48, 0x018A}, {49, 0x0192}, {50, 0x0194}, {51, 0x0221},
    {52, 0x0223}, {53, 0x0224}, {54, 0x0225}, {55, 0x0226}, {56, 0x0227}, {57, 0x022A},
};
} // namespace

int MediaCodes::consumerUsage(int mediaCode)
{
    for (const MediaUsage &m : kTable)
        if (m.code == mediaCode)
            return m.usage;
    return -1;
}

} // namespace devlib

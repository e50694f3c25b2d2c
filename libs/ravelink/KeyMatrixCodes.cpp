/*
 * Maps a HID consumer usage to the receiver's key value by a linear search of a fixed table. The
 * first matching usage wins.
 */
#include "libs/ravelink/KeyMatrixCodes.h"

namespace ravelink_lib {

namespace {
struct ConsumerKey
{
    int usage;
    std::uint32_t value;
};
constexpr ConsumerKey kTable[] = {
    {0x0183, 0x00010022}, {0x00CD, 0x00000822}, {0x00B7, 0x00000422}, {0x00B6, 0x00000222},
    {0x00B5, 0x00000122}, {0x00E9, 0x00004022}, {0x00EA, 0x00008022}, {0x00E2, 0x00001022},
    {0x018A, 0x00100022}, {0x0192, 0x00200022}, {0x0194, 0x00020022}, {0x0221, 0x01000022},
    {0x0223, 0x02000022}, {0x0224, 0x04000022}, {0x0225, 0x08000022}, {0x0226, 0x10000022},
    {0x0227, 0x20000022}, {0x022A, 0x40000022},
};
} // namespace

std::int64_t KeyMatrixCodes::consumerKeyValue(int usage)
{
    for (const ConsumerKey &k : kTable)
        if (k.usage == usage)
            return k.value;
    // -1 cannot equal any table value, since those are all unsigned 32-bit, so callers can tell an
    // unknown usage apart.
    return -1;
}

} // namespace ravelink_lib

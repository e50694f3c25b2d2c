// A library with only five of Porthaven's names, each answering with a
// recognisable value, plus a counter of Reset calls and the last usage
// filter list for the tests.
#include "client/devices/PorthavenApi.h"

#include <atomic>
#include <cstring>

using namespace porthaven;

#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<int> resetCalls{0};
std::uint8_t lastFilter[kFilterSize] = {};
}

PARTIAL_EXPORT std::int32_t dcDevices(std::uint8_t *table, const std::uint16_t *filter)
{
    std::memcpy(lastFilter, filter, sizeof lastFilter);
    table[0] = 1; // one entry whose battery byte is 42
    table[kTableHeader + entry::kBattery] = 42;
    return 1;
}

PARTIAL_EXPORT std::int32_t Reset(Path, std::uint8_t, std::uint8_t)
{
    ++resetCalls;
    return 7;
}

PARTIAL_EXPORT std::int32_t dcWriteProperty(Path, Block, std::uint8_t, std::int32_t)
{
    return -1; // any result but 0 means written
}

PARTIAL_EXPORT std::int32_t dcReadProperty(Path, Block block, std::uint8_t, std::int32_t length)
{
    if (length > 0 && length <= kBlockSize - 8)
        std::memset(block + 8, 0xab, size_t(length));
    return 1;
}

PARTIAL_EXPORT std::int32_t dcEraseRom(Path)
{
    return 0;
}

PARTIAL_EXPORT int partialResetCalls()
{
    return resetCalls;
}

PARTIAL_EXPORT void partialLastFilter(std::uint8_t *out)
{
    std::memcpy(out, lastFilter, sizeof lastFilter);
}

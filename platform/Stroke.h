#pragma once
#include <cstdint>
#include <vector>

// One stroke of a keyboard or mouse, in the filter driver's terms.
// Keyboard: `code` is the scan code (0xE0-prefixed keys carry the E0 bit in
// `state`), `state` 0 = key down, 1 = key up (+2 E0, +4 E1).
// Mouse: `state` holds the button bits (0x001 left down, 0x002 left up,
// 0x004/0x008 right, 0x010/0x020 middle, 0x040/0x080 button 4,
// 0x100/0x200 button 5, 0x400 wheel, 0x800 horizontal wheel); `code` is 0.
// `events` is what the stroke layer needs to send the stroke on unchanged.
struct RawInputEvent
{
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
};

struct Stroke
{
    std::uint16_t code = 0;
    std::uint16_t state = 0;
    std::vector<RawInputEvent> events;
};

namespace StrokeBits {
constexpr std::uint16_t kKeyDown = 0x00;
constexpr std::uint16_t kKeyUp = 0x01;
constexpr std::uint16_t kKeyE0 = 0x02;
constexpr std::uint16_t kKeyE1 = 0x04;
constexpr std::uint16_t kLeftDown = 0x001, kLeftUp = 0x002;
constexpr std::uint16_t kRightDown = 0x004, kRightUp = 0x008;
constexpr std::uint16_t kMiddleDown = 0x010, kMiddleUp = 0x020;
constexpr std::uint16_t kButton4Down = 0x040, kButton4Up = 0x080;
constexpr std::uint16_t kButton5Down = 0x100, kButton5Up = 0x200;
constexpr std::uint16_t kWheel = 0x400, kHWheel = 0x800;
// Filters: every key state; button downs and ups of buttons 1 to 5.
constexpr std::uint16_t kAllKeys = 0xFFFF;
constexpr std::uint16_t kAllButtons = 0x03FF;
} // namespace StrokeBits

#pragma once
#include <cstdint>

namespace keyvarn_lib {

// The keyboard's key codes: the VK usage table, the key matrix entries that
// SetKey writes, and the key action records of a macro.
class KeyCodes
{
public:
    static constexpr int kVkPairs = 113;

    // The HID keyboard usage of a Windows virtual-key code (first pair of
    // the table); 0 when the table has none.
    static int vkToHidUsage(int vk);

    // What SetKey writes for one host entry (low byte = type):
    //   type 0: VK 0xFA -> 0x00000020; VK v -> [0, 0, modifier bits, usage of v];
    //           no VK and one modifier bit 1..128 -> 0xE0000006 + (bit index << 24);
    //   type 1: media code -> [0x04, 0, usage high, usage low] (0 for another code);
    //   type 2: (b1 << 8 | b2) << 16 | 0x10;
    //   type 3: mouse button b1 = 0..4 -> (0xF0 + b1) << 24 | 7.
    // False when the entry is to be left alone: 0, or a mouse button above 4.
    // Any other type converts to 0.
    static bool convert(std::uint32_t entry, std::uint32_t *written);

    // One key press or release of a macro: 2 bytes for delays up to 127,
    // 6 for longer ones; 0 when `out` is null or `size` below 6.
    static int keyAction(int vk, int press, int delay, std::uint8_t *out, int size);
};

} // namespace keyvarn_lib

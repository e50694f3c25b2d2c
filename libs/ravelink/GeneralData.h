#pragma once
#include "client/devices/DeviceLibraryApi.h"

#include <cstdint>

namespace ravelink_lib {

// How a mouse configuration record reaches a profile's general data (the
// receiver's settings block; at least 146 bytes). Bytes the record does
// not name keep what was read.
class GeneralData
{
public:
    static constexpr int kStageArea = 5;      // DPI values: bytes 5..20
    static constexpr int kStageAreaEnd = 20;
    static constexpr int kMaxStages = 10;     // what the record holds
    static constexpr int kStageColours = 45;  // 3 bytes each, stages 0..7

    // Byte 0 = 0x64; byte 2: rate nibble, separate flag in bit 7; byte 3:
    // current stage + 1 and the stage count; byte 4: mask of the stages
    // beyond the count; bytes 5..20: the stage values (X, or X then Y);
    // bytes 45..68: the colours of stages 0..7. The count is clamped to
    // 0..10, and to 8 with separate X and Y: no more values fit.
    static void packDpiStages(std::uint8_t *data, const ravelink::MouseConfig &config);
    // With a selected entry 0..9 whose mode code is not -1: byte 61 = its
    // code, byte 144 = 0xA5, byte 145 bits 0-1 cleared (3 for code 0), then
    // every entry's own mode bytes (modes 1..10). Otherwise nothing.
    static void packLightModes(std::uint8_t *data, const ravelink::MouseConfig &config);

    // 0x125, 0x250, 0x500, 0x1000 -> 1, 2, 3, 4; any other code 3.
    static int rateNibble(std::int32_t code);
    // The stage count that fits the record and the stage area.
    static int stageCount(const ravelink::MouseConfig &config);
};

} // namespace ravelink_lib

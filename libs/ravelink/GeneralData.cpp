/*
 * Writes a mouse configuration record into a profile's general data buffer in place. packDpiStages
 * fills the header bytes, the DPI stage area and the stage colours. packLightModes writes the
 * selected lighting mode, then hands every entry to packMode, which touches only that mode's
 * bytes. Colours are stored as 3 bytes, low byte first.
 */
#include "libs/ravelink/GeneralData.h"

#include <algorithm>
#include <cstring>

namespace ravelink_lib {

using ravelink::LightingEntry;
using ravelink::MouseConfig;

namespace {

struct ColourArea
{
    int start;
    int capacity; // colours
};

// Only the low 24 bits are kept: 0x112233 is stored as 33 22 11.
void putColour(std::uint8_t *at, std::uint32_t colour)
{
    at[0] = std::uint8_t(colour);
    at[1] = std::uint8_t(colour >> 8);
    at[2] = std::uint8_t(colour >> 16);
}

// Each field is masked to 4 bits, so high 2 and low 5 give 0x25, and high 0x12 gives 0x2 in the
// upper nibble.
std::uint8_t parameterByte(const LightingEntry &e)
{
    return std::uint8_t((e.highNibble & 0x0F) << 4 | (e.lowNibble & 0x0F));
}

// Keeps the byte's low nibble, so a neighbouring setting stored there survives.
std::uint8_t highNibbleInto(std::uint8_t byte, const LightingEntry &e)
{
    return std::uint8_t((byte & 0x0F) | (e.highNibble & 0x0F) << 4);
}

std::uint8_t lowNibbleInto(std::uint8_t byte, const LightingEntry &e)
{
    return std::uint8_t((byte & 0xF0) | (e.lowNibble & 0x0F));
}

// Copies the entry's colours into an area; modes 3, 6 and 7 clear theirs
// first. Returns the number copied: the count, at most 8 and the capacity.
int copyColours(std::uint8_t *data, const LightingEntry &e, ColourArea area, bool clear)
{
    if (clear)
        std::memset(data + area.start, 0, std::size_t(area.capacity) * 3);
    // The 0xFF mask keeps a negative count at or above 0. For example, a count of 9 with capacity
    // 7 copies 7 colours.
    const int count = std::min({e.colourCount & 0xFF, ravelink::kColourWords, area.capacity});
    for (int i = 0; i < count; ++i)
        putColour(data + area.start + 3 * i, e.colours[i]);
    return count;
}

void packMode(std::uint8_t *data, const LightingEntry &e)
{
    switch (e.modeCode) {
    case 1:
        data[62] = parameterByte(e);
        data[63] = e.flag == 3 ? 1 : 0;
        break;
    case 2:
        data[64] = highNibbleInto(data[64], e);
        copyColours(data, e, {65, 1}, false);
        break;
    case 3:
        data[68] = parameterByte(e);
        // Mode 3 stores in byte 69 how many colours were actually copied, not the requested count.
        data[69] = std::uint8_t(copyColours(data, e, {70, 7}, true));
        break;
    case 4: data[91] = lowNibbleInto(data[91], e); break;
    case 5: data[92] = parameterByte(e); break;
    case 6:
        data[93] = highNibbleInto(data[93], e);
        copyColours(data, e, {94, 10}, true);
        break;
    case 7:
        data[124] = parameterByte(e);
        copyColours(data, e, {125, 2}, true);
        break;
    case 8: data[131] = parameterByte(e); break;
    case 9: data[132] = parameterByte(e); break;
    case 10: data[133] = lowNibbleInto(data[133], e); break;
    default: break; // 0 and other codes write nothing for the entry
    }
}

} // namespace

int GeneralData::rateNibble(std::int32_t code)
{
    switch (code) {
    case 0x125: return 1;
    case 0x250: return 2;
    case 0x500: return 3;
    case 0x1000: return 4;
    default: return 3;
    }
}

int GeneralData::stageCount(const MouseConfig &c)
{
    const int perStage = c.separateXY ? 2 : 1;
    // The area is 16 bytes, so 16 stages fit with one value each and 8 with X and Y. With
    // kMaxStages this caps the count at 10 or 8.
    const int fits = (kStageAreaEnd - kStageArea + 1) / perStage;
    return std::clamp(c.dpiStageCount, 0, std::min(kMaxStages, fits));
}

void GeneralData::packDpiStages(std::uint8_t *data, const MouseConfig &c)
{
    const int count = stageCount(c);
    data[0] = 0x64;
    // Only the low nibble is replaced here; bit 7 is settled below, once the flag is known.
    data[2] = std::uint8_t((data[2] & 0xF0) | rateNibble(c.reportRate));
    // Zeroing the whole area first leaves every unused slot at 0, so no values from the read block
    // remain.
    std::memset(data + kStageArea, 0, kStageAreaEnd - kStageArea + 1);
    int at = kStageArea;
    for (int s = 0; s < count; ++s) {
        data[at++] = std::uint8_t(c.dpi[s].x);
        if (c.separateXY)
            data[at++] = std::uint8_t(c.dpi[s].y);
    }
    // A count of 3 gives 0xFF << 3 = 0x7F8, truncated to 0xF8; counts of 8 and above give 0.
    data[4] = std::uint8_t(0xFF << count);
    // Unsigned: a host's record may hold any current stage, and only its
    // low four bits (of stage + 1) reach the byte.
    data[3] = std::uint8_t((std::uint32_t(c.currentDpiStage) + 1u) << 4 | (std::uint32_t(count) & 0x0Fu));
    data[2] = std::uint8_t(c.separateXY ? data[2] | 0x80 : data[2] & 0x7F);
    // All 8 colours are written whatever the stage count, so the colours of unused stages are
    // overwritten too.
    for (int s = 0; s < 8; ++s)
        putColour(data + kStageColours + 3 * s, c.dpi[s].colour);
}

void GeneralData::packLightModes(std::uint8_t *data, const MouseConfig &c)
{
    // An out-of-range selection leaves the buffer untouched instead of indexing past the lighting
    // array.
    if (c.selectedLighting < 0 || c.selectedLighting >= ravelink::kLightingEntries)
        return;
    const LightingEntry &selected = c.lighting[c.selectedLighting];
    if (selected.modeCode == -1)
        return;
    data[145] &= 0xFC;
    data[61] = std::uint8_t(selected.modeCode);
    data[144] = 0xA5;
    if (selected.modeCode == 0)
        data[145] = 3;
    // Every entry is packed, not just the selected one; two entries with the same mode code write
    // the same bytes, and the later one wins.
    for (const LightingEntry &e : c.lighting)
        packMode(data, e);
}

} // namespace ravelink_lib

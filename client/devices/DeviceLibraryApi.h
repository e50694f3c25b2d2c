#pragma once
// The binary interfaces of the two device libraries that Tavro loads by file
// name: Keyvarn (the keyboard) and Ravelink (the 2.4 GHz receiver). Exports
// are extern "C"; all integers are little-endian and fixed-width. A window
// handle is the native window id (0 when there is no window).

#include <cstddef>
#include <cstdint>

namespace devlib {

using WindowHandle = std::uintptr_t;

// Key assignment array: 132 32-bit codes by key position, low byte = type.
constexpr int kKeyCount = 132;
constexpr int kKeyArrayBytes = kKeyCount * 4; // 528

} // namespace devlib

namespace keyvarn {

constexpr int kMacroBlockSize = 4096;
constexpr int kColourPlaneSize = 126;

extern "C" {
using SetDebug_t = void (*)(std::int32_t level);
using InitDevice_t = std::int32_t (*)(devlib::WindowHandle window);
using UnInitDevice_t = void (*)();
using SetHardwareInfo_t = void (*)(std::uint16_t vid, std::uint16_t pid);
using SetLED_t = std::int32_t (*)(std::int32_t mode, std::int32_t low, std::int32_t high,
                                  std::int32_t flag, std::uint32_t colour);
using SetKeyColor_t = std::int32_t (*)(std::int32_t layer, const std::uint8_t *r,
                                       const std::uint8_t *g, const std::uint8_t *b);
using SetMacro_t = std::int32_t (*)(const std::uint8_t *block, std::int32_t size);
using SetKey_t = std::int32_t (*)(const std::uint32_t *keys, std::int32_t bytes);
using new_key_action_t = std::int32_t (*)(std::int32_t vk, std::int32_t press, std::int32_t delay,
                                          std::uint8_t *out, std::int32_t outSize);
}

// Export names in the order they are looked up.
enum Export { SetDebug, InitDevice, UnInitDevice, SetHardwareInfo, SetLED, SetKeyColor,
              SetMacro, SetKey, NewKeyAction, ExportCount };
constexpr const char *kExportNames[ExportCount] = {
    "SetDebug", "InitDevice", "UnInitDevice", "SetHardwareInfo", "SetLED",
    "SetKeyColor", "SetMacro", "SetKey", "new_key_action"};

} // namespace keyvarn

namespace ravelink {

constexpr int kMacroBufferCount = 10;
constexpr int kMacroBufferSize = 510;
constexpr int kLightingEntries = 10;
constexpr int kDpiStages = 10;
constexpr int kColourWords = 8;

// The mouse configuration record that SetConfig merges into the receiver's
// general data: 660 bytes of 32-bit integers.
struct LightingEntry
{
    std::int32_t modeCode;
    std::int32_t lowNibble;
    std::int32_t highNibble;
    std::int32_t flag;
    std::uint32_t colours[kColourWords];
    std::int32_t colourCount;
};

struct DpiStage
{
    std::int32_t x;
    std::int32_t y;
    std::uint32_t colour;
};

struct MouseConfig
{
    std::int32_t selectedLighting;
    LightingEntry lighting[kLightingEntries];
    std::int32_t currentDpiStage;
    DpiStage dpi[kDpiStages];
    std::int32_t dpiStageCount;
    std::int32_t separateXY;
    std::int32_t reportRate;
};

static_assert(sizeof(LightingEntry) == 52, "lighting entry layout");
static_assert(sizeof(DpiStage) == 12, "DPI stage layout");
static_assert(sizeof(MouseConfig) == 660, "mouse configuration record layout");
static_assert(offsetof(MouseConfig, lighting) == 4, "lighting entries at 4");
static_assert(offsetof(MouseConfig, currentDpiStage) == 524, "current stage at 524");
static_assert(offsetof(MouseConfig, dpi) == 528, "DPI stages at 528");
static_assert(offsetof(MouseConfig, dpiStageCount) == 648, "stage count at 648");
static_assert(offsetof(MouseConfig, separateXY) == 652, "separate flag at 652");
static_assert(offsetof(MouseConfig, reportRate) == 656, "report rate at 656");

extern "C" {
using SetDebug_t = void (*)(std::int32_t level);
using InitDevice_t = std::int32_t (*)(devlib::WindowHandle window);
using UnInitDevice_t = std::int32_t (*)();
using SetKeyMatrix_t = std::int32_t (*)(std::uint32_t *keys, std::uint8_t *macros);
using SetConfig_t = std::int32_t (*)(const MouseConfig *config);
using IsDeviceOnline_t = std::int32_t (*)(std::int32_t *online);
using GetPower_t = std::int32_t (*)(std::int32_t *level, std::int32_t *charging);
using SetHardwareInfo_t = void (*)(std::uint16_t vid, std::uint16_t pidA, std::uint16_t pidB,
                                   std::int32_t extra, const std::uint8_t *psd);
using GetFwVersion_t = std::int32_t (*)();
}

enum Export { SetDebug, InitDevice, UnInitDevice, SetKeyMatrix, SetConfig, IsDeviceOnline,
              GetPower, SetHardwareInfo, GetFwVersion, ExportCount };
constexpr const char *kExportNames[ExportCount] = {
    "SetDebug", "InitDevice", "UnInitDevice", "SetKeyMatrix", "SetConfig",
    "IsDeviceOnline", "GetPower", "SetHardwareInfo", "GetFwVersion"};

} // namespace ravelink

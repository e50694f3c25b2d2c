#pragma once
// What the stand-in device libraries of the tests record about the calls
// they receive. The tests read it through the exported probe_state().

#include "client/devices/DeviceLibraryApi.h"

#include <cstddef>
#include <cstdint>

struct KeyvarnProbeState
{
    int setHardwareInfoCalls;
    std::uint16_t vid, pid;
    int initCalls;
    devlib::WindowHandle window;
    int initResult; // what InitDevice answers
    int unInitCalls;
    int setKeyCalls;
    std::uint32_t keys[devlib::kKeyCount];
    int keyBytes;
    int setKeyColorCalls;
    int layer;
    const std::uint8_t *planes[3]; // R, G, B as received
    int setLedCalls;
    int ledMode, ledLow, ledHigh, ledFlag;
    std::uint32_t ledColour;
    int setMacroCalls;
    const std::uint8_t *macroPointer;
    std::uint8_t macro[keyvarn::kMacroBlockSize];
    int macroSize;
    int setMacroResult;
    int newKeyActionCalls;
    int vk, press, delay, outSize;
    std::uint8_t *out;
    int newKeyActionResult;
    // The planes' bytes as SetKeyColor saw them (R, G, B as received).
    std::uint8_t planeBytes[3][126];
    // Every new_key_action call in order (the first 64). Each writes the
    // record [vk, press, delay, 0xA3, 0xA4, 0xA5], cut to its result and
    // to the output size.
    int actionCount;
    struct { int vk, press, delay; } actions[64];
};

struct RavelinkProbeState
{
    int setHardwareInfoCalls;
    std::uint16_t vid, pidA, pidB;
    std::int32_t extra;
    const std::uint8_t *psd;
    int initCalls;
    devlib::WindowHandle window;
    int initResult;
    int unInitCalls;
    int setKeyMatrixCalls;
    std::uint32_t keys[devlib::kKeyCount];
    std::uint8_t macros[ravelink::kMacroBufferCount * ravelink::kMacroBufferSize];
    std::ptrdiff_t macroDistance; // macro buffers' address minus the array's
    int setConfigCalls;
    ravelink::MouseConfig config;
    int setConfigResult;
};

extern "C" {
using KeyvarnProbeState_t = KeyvarnProbeState *(*)();
using RavelinkProbeState_t = RavelinkProbeState *(*)();
}

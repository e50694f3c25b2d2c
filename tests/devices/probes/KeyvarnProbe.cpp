// A stand-in for the keyboard library: the same exports, recording what
// they receive into one state block. Built twice: once complete, once
// without new_key_action (PROBE_WITHOUT_NEW_KEY_ACTION).
#include "tests/devices/probes/ProbeState.h"

#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The state block starts cleared, with InitDevice answering 1, SetMacro 1 and new_key_action 6, so
// a bound handler sees success and a full six-byte record until a test changes these results.
KeyvarnProbeState g_state = [] {
    KeyvarnProbeState s{};
    s.initResult = 1;
    s.setMacroResult = 1;
    s.newKeyActionResult = 6;
    return s;
}();
} // namespace

// Hands out the address of the one state block, so tests read the recordings and set the results
// that the exports return next.
EXPORT KeyvarnProbeState *probe_state() { return &g_state; }

EXPORT void SetDebug(std::int32_t) {}

EXPORT void SetHardwareInfo(std::uint16_t vid, std::uint16_t pid)
{
    ++g_state.setHardwareInfoCalls;
    g_state.vid = vid;
    g_state.pid = pid;
}

EXPORT std::int32_t InitDevice(devlib::WindowHandle window)
{
    ++g_state.initCalls;
    g_state.window = window;
    return g_state.initResult;
}

EXPORT void UnInitDevice() { ++g_state.unInitCalls; }

EXPORT std::int32_t SetKey(const std::uint32_t *keys, std::int32_t bytes)
{
    ++g_state.setKeyCalls;
    g_state.keyBytes = bytes;
    // Copies the full keys array whatever `bytes` says, so the caller's array must hold
    // devlib::kKeyCount words; `bytes` is only recorded.
    std::memcpy(g_state.keys, keys, sizeof g_state.keys);
    return 0; // the host reports success whatever this says
}

EXPORT std::int32_t SetKeyColor(std::int32_t layer, const std::uint8_t *r, const std::uint8_t *g,
                                const std::uint8_t *b)
{
    ++g_state.setKeyColorCalls;
    g_state.layer = layer;
    g_state.planes[0] = r;
    g_state.planes[1] = g;
    g_state.planes[2] = b;
    const std::uint8_t *planes[3] = {r, g, b};
    // Only non-null planes are copied, so a null plane leaves that planeBytes row as it was while
    // planes[] records the null.
    for (int i = 0; i < 3; ++i) {
        if (planes[i])
            std::memcpy(g_state.planeBytes[i], planes[i], sizeof g_state.planeBytes[i]);
    }
    return 0;
}

EXPORT std::int32_t SetLED(std::int32_t mode, std::int32_t low, std::int32_t high, std::int32_t flag,
                           std::uint32_t colour)
{
    ++g_state.setLedCalls;
    g_state.ledMode = mode;
    g_state.ledLow = low;
    g_state.ledHigh = high;
    g_state.ledFlag = flag;
    g_state.ledColour = colour;
    return 0;
}

EXPORT std::int32_t SetMacro(const std::uint8_t *block, std::int32_t size)
{
    ++g_state.setMacroCalls;
    g_state.macroPointer = block;
    g_state.macroSize = size;
    // Copies a whole kMacroBlockSize from `block`, which must be that large; the pointer is kept
    // apart so a test can tell whether the caller's own buffer was passed.
    std::memcpy(g_state.macro, block, sizeof g_state.macro);
    return g_state.setMacroResult;
}

#ifndef PROBE_WITHOUT_NEW_KEY_ACTION
EXPORT std::int32_t new_key_action(std::int32_t vk, std::int32_t press, std::int32_t delay,
                                   std::uint8_t *out, std::int32_t outSize)
{
    ++g_state.newKeyActionCalls;
    g_state.vk = vk;
    g_state.press = press;
    g_state.delay = delay;
    g_state.out = out;
    g_state.outSize = outSize;
    // Only the first 64 calls are kept, but actionCount goes on counting past them.
    if (g_state.actionCount < 64)
        g_state.actions[g_state.actionCount] = {vk, press, delay};
    ++g_state.actionCount;
    const std::uint8_t record[6] = {std::uint8_t(vk), std::uint8_t(press), std::uint8_t(delay), 0xA3, 0xA4, 0xA5};
    // At most the smallest of the result, outSize and 6 bytes are written: result 2 with outSize 6
    // writes vk and press only, and a null `out` or a result of 0 writes nothing.
    for (int i = 0; out && i < g_state.newKeyActionResult && i < outSize && i < 6; ++i)
        out[i] = record[i];
    return g_state.newKeyActionResult;
}
#endif

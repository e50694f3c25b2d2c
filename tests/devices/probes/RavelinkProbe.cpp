// A stand-in for the receiver library: the same exports, recording what
// they receive into one state block. Built three times: complete, without
// SetConfig (PROBE_WITHOUT_SETCONFIG) and without SetKeyMatrix
// (PROBE_WITHOUT_SETKEYMATRIX).
#include "tests/devices/probes/ProbeState.h"

#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// SetConfig answers -1 by default, so a handler that counts any non-zero answer as success reports
// success.
RavelinkProbeState g_state = [] {
    RavelinkProbeState s{};
    s.initResult = 1;
    s.setConfigResult = -1; // the receiver's failure code: still non-zero
    return s;
}();
} // namespace

EXPORT RavelinkProbeState *probe_state() { return &g_state; }

EXPORT void SetDebug(std::int32_t) {}

EXPORT void SetHardwareInfo(std::uint16_t vid, std::uint16_t pidA, std::uint16_t pidB,
                            std::int32_t extra, const std::uint8_t *psd)
{
    ++g_state.setHardwareInfoCalls;
    g_state.vid = vid;
    g_state.pidA = pidA;
    g_state.pidB = pidB;
    g_state.extra = extra;
    g_state.psd = psd;
}

EXPORT std::int32_t InitDevice(devlib::WindowHandle window)
{
    ++g_state.initCalls;
    g_state.window = window;
    return g_state.initResult;
}

EXPORT std::int32_t UnInitDevice()
{
    ++g_state.unInitCalls;
    // Always reports 1.
    return 1;
}

#ifndef PROBE_WITHOUT_SETKEYMATRIX
EXPORT std::int32_t SetKeyMatrix(std::uint32_t *keys, std::uint8_t *macros)
{
    ++g_state.setKeyMatrixCalls;
    // Both arrays are copied in full, so `macros` must hold kMacroBufferCount * kMacroBufferSize
    // bytes.
    std::memcpy(g_state.keys, keys, sizeof g_state.keys);
    std::memcpy(g_state.macros, macros, sizeof g_state.macros);
    // The byte distance shows whether the macro area follows the key words in one caller block;
    // receiverKeyMatrixBlock expects 528.
    g_state.macroDistance = reinterpret_cast<const std::uint8_t *>(macros)
        - reinterpret_cast<const std::uint8_t *>(keys);
    // Answers -1 every time; the handler still reports the call as sent.
    return -1;
}
#endif

#ifndef PROBE_WITHOUT_SETCONFIG
EXPORT std::int32_t SetConfig(const ravelink::MouseConfig *config)
{
    ++g_state.setConfigCalls;
    // The record is copied by value, so tests can compare its bytes after the caller's record is
    // gone.
    g_state.config = *config;
    return g_state.setConfigResult;
}
#endif

// Reports the device online; neither this nor GetPower writes its out parameters.
EXPORT std::int32_t IsDeviceOnline(std::int32_t *) { return 1; }
EXPORT std::int32_t GetPower(std::int32_t *, std::int32_t *) { return 0; }

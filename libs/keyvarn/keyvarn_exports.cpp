// The exports of libKeyvarn.so: plain C functions over the library's one
// keyboard object, built when the library loads and destroyed when it
// unloads. The version script keyvarn.map keeps every other symbol inside.
#include "client/devices/DeviceLibraryApi.h"
#include "libs/devlib_common/DebugLog.h"
#include "libs/devlib_common/HidBackendChoice.h"
#include "libs/devlib_common/ThreadSleeper.h"
#include "libs/keyvarn/CDrv742RGB.h"
#include "libs/keyvarn/KeyCodes.h"

#include <type_traits>

namespace {

// Built in this order, destroyed in the reverse one.
struct Library
{
    // Members are built top to bottom, so log, hid and sleeper exist before device binds
    // references to them, and device is destroyed first while those references are still valid.
    devlib::DebugLog log;
    // The HID backend is picked once, at load, before device is built, so device uses whatever
    // fromEnvironment returned for the life of the library.
    std::unique_ptr<devlib::HidBackend> hid = devlib::HidBackendChoice::fromEnvironment();
    devlib::ThreadSleeper sleeper;
    // Declared last on purpose: it holds references into the three members above, and reordering
    // the fields would hand it members not yet built.
    keyvarn_lib::CDrv742RGB device{*hid, log, sleeper};
};

// A namespace-scope object, so it is built during the library's static initialization and
// destroyed at unload; every export below reaches this same one.
Library g_library;

} // namespace

// Unmangled C names with default visibility, so the host can look each export up by name.
#define KEYVARN_EXPORT extern "C" __attribute__((visibility("default")))

KEYVARN_EXPORT void SetDebug(std::int32_t level)
{
    g_library.log.setDebug(level);
}

KEYVARN_EXPORT void SetHardwareInfo(std::uint16_t vid, std::uint16_t pid)
{
    g_library.device.setHardwareInfo(vid, pid);
}

KEYVARN_EXPORT std::int32_t InitDevice(devlib::WindowHandle window)
{
    return g_library.device.initDevice(window);
}

KEYVARN_EXPORT void UnInitDevice()
{
    g_library.device.unInitDevice();
}

KEYVARN_EXPORT std::int32_t SetLED(std::int32_t mode, std::int32_t low, std::int32_t high, std::int32_t flag,
                                   std::uint32_t colour)
{
    return g_library.device.setLed(mode, low, high, flag, colour);
}

KEYVARN_EXPORT std::int32_t SetKeyColor(std::int32_t layer, const std::uint8_t *r, const std::uint8_t *g,
                                        const std::uint8_t *b)
{
    return g_library.device.setKeyColor(layer, r, g, b);
}

// The pointer and byte count are passed on unchanged; the device's setKey decides how much of the
// array it reads.
KEYVARN_EXPORT std::int32_t SetKey(const std::uint32_t *keys, std::int32_t bytes)
{
    return g_library.device.setKey(keys, bytes);
}

KEYVARN_EXPORT std::int32_t SetMacro(const std::uint8_t *block, std::int32_t size)
{
    return g_library.device.setMacro(block, size);
}

KEYVARN_EXPORT std::int32_t SetPassword(const std::uint32_t *value)
{
    return g_library.device.setPassword(value);
}

// Touches no device: it only encodes one macro key action into the caller's buffer and returns the
// number of bytes written, 2 or 6, or 0.
KEYVARN_EXPORT std::int32_t new_key_action(std::int32_t vk, std::int32_t press, std::int32_t delay,
                                           std::uint8_t *out, std::int32_t outSize)
{
    return keyvarn_lib::KeyCodes::keyAction(vk, press, delay, out, outSize);
}

// The exports have exactly the types the host binds.
static_assert(std::is_same<decltype(&SetDebug), keyvarn::SetDebug_t>::value, "SetDebug");
// Any drift between an export's signature and the host's typedef stops the build here, not at load
// time in the host.
static_assert(std::is_same<decltype(&SetHardwareInfo), keyvarn::SetHardwareInfo_t>::value, "SetHardwareInfo");
static_assert(std::is_same<decltype(&InitDevice), keyvarn::InitDevice_t>::value, "InitDevice");
static_assert(std::is_same<decltype(&UnInitDevice), keyvarn::UnInitDevice_t>::value, "UnInitDevice");
static_assert(std::is_same<decltype(&SetLED), keyvarn::SetLED_t>::value, "SetLED");
static_assert(std::is_same<decltype(&SetKeyColor), keyvarn::SetKeyColor_t>::value, "SetKeyColor");
static_assert(std::is_same<decltype(&SetMacro), keyvarn::SetMacro_t>::value, "SetMacro");
static_assert(std::is_same<decltype(&SetKey), keyvarn::SetKey_t>::value, "SetKey");
static_assert(std::is_same<decltype(&new_key_action), keyvarn::new_key_action_t>::value, "new_key_action");

// The exports of libRavelink.so: plain C functions over the library's one
// receiver object, built when the library loads and destroyed (its service
// thread stopped and joined) when it unloads. The version script
// ravelink.map keeps every other symbol inside.
#include "client/devices/DeviceLibraryApi.h"
#include "libs/devlib_common/DebugLog.h"
#include "libs/devlib_common/HidBackendChoice.h"
#include "libs/devlib_common/ThreadSleeper.h"
#include "libs/ravelink/CDrv5173.h"
#include "libs/ravelink/XcbMessagePoster.h"

#include <type_traits>

namespace {

// Members are built in this order and destroyed in the reverse one: the
// receiver object (and its thread) goes before what it uses.
struct Library
{
    devlib::DebugLog log;
    std::unique_ptr<devlib::HidBackend> hid = devlib::HidBackendChoice::fromEnvironment();
    devlib::ThreadSleeper sleeper;
    ravelink_lib::XcbMessagePoster poster;
    ravelink_lib::CDrv5173 device{*hid, log, sleeper, poster};
};

Library g_library;

} // namespace

#define RAVELINK_EXPORT extern "C" __attribute__((visibility("default")))

RAVELINK_EXPORT void SetDebug(std::int32_t level)
{
    g_library.log.setDebug(level);
}

RAVELINK_EXPORT void SetHardwareInfo(std::uint16_t vid, std::uint16_t pidA, std::uint16_t pidB, std::int32_t extra,
                                     const std::uint8_t *psd)
{
    g_library.device.setHardwareInfo(vid, pidA, pidB, extra, psd);
}

RAVELINK_EXPORT std::int32_t InitDevice(devlib::WindowHandle window)
{
    return g_library.device.initDevice(window);
}

RAVELINK_EXPORT std::int32_t UnInitDevice()
{
    return g_library.device.unInitDevice();
}

RAVELINK_EXPORT std::int32_t SetKeyMatrix(std::uint32_t *keys, std::uint8_t *macros)
{
    return g_library.device.setKeyMatrix(keys, macros);
}

RAVELINK_EXPORT std::int32_t SetConfig(const ravelink::MouseConfig *config)
{
    return g_library.device.setConfig(config);
}

RAVELINK_EXPORT std::int32_t IsDeviceOnline(std::int32_t *online)
{
    return g_library.device.isDeviceOnline(online);
}

RAVELINK_EXPORT std::int32_t GetPower(std::int32_t *level, std::int32_t *charging)
{
    return g_library.device.getPower(level, charging);
}

RAVELINK_EXPORT std::uint8_t TestLED(std::int32_t colour)
{
    return g_library.device.testLed(colour) ? 1 : 0;
}

RAVELINK_EXPORT std::uint8_t ResetLED(std::int32_t mode)
{
    return g_library.device.resetLed(mode) ? 1 : 0;
}

// The exports have exactly the types the host binds.
static_assert(std::is_same<decltype(&SetDebug), ravelink::SetDebug_t>::value, "SetDebug");
static_assert(std::is_same<decltype(&SetHardwareInfo), ravelink::SetHardwareInfo_t>::value, "SetHardwareInfo");
static_assert(std::is_same<decltype(&InitDevice), ravelink::InitDevice_t>::value, "InitDevice");
static_assert(std::is_same<decltype(&UnInitDevice), ravelink::UnInitDevice_t>::value, "UnInitDevice");
static_assert(std::is_same<decltype(&SetKeyMatrix), ravelink::SetKeyMatrix_t>::value, "SetKeyMatrix");
static_assert(std::is_same<decltype(&SetConfig), ravelink::SetConfig_t>::value, "SetConfig");
static_assert(std::is_same<decltype(&IsDeviceOnline), ravelink::IsDeviceOnline_t>::value, "IsDeviceOnline");
static_assert(std::is_same<decltype(&GetPower), ravelink::GetPower_t>::value, "GetPower");

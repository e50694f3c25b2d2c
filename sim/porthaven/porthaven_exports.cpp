// The entry points of the simulated library: each hands its arguments to
// SimulatedPorthaven. Nothing may escape into the host, so every call is
// wrapped and a failure inside reads as the call's failure value.
#include "client/devices/PorthavenApi.h"
#include "sim/porthaven/SimulatedPorthaven.h"

#include <type_traits>

using namespace porthaven;

// extern "C" keeps the names unmangled, so the binding can resolve them by their plain names, and
// default visibility exports them even when the rest of the library is built with hidden
// visibility.
#define PORTHAVEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runs `call` and returns its result; any exception, of any type, becomes `failure` instead, and
// noexcept makes sure nothing crosses the C boundary into the host. The default failure value of 0
// serves most entry points; CheckRom and dcEraseRom pass their own.
template <typename Call>
std::int32_t guarded(Call call, std::int32_t failure = 0) noexcept
{
    // The call runs inside the try block, so a failure inside it, such as a failed allocation,
    // ends here and not in the host.
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

// The process-wide instance that every entry point below goes through.
SimulatedPorthaven &sim()
{
    return SimulatedPorthaven::instance();
}

} // namespace

// Each lambda captures the arguments by reference; this is sound because `guarded` calls it before
// the entry point returns.
PORTHAVEN_EXPORT std::int32_t dcDeviceExist(Path hardwareId, char16_t *pathOut)
{
    return guarded([&] { return sim().deviceExist(hardwareId, pathOut); });
}

PORTHAVEN_EXPORT std::int32_t dcDevices(std::uint8_t *table, const std::uint16_t *filter)
{
    return guarded([&] { return sim().listDevices(table, filter); });
}

// The mode and its argument pass through unchecked; reset alone decides what they mean.
PORTHAVEN_EXPORT std::int32_t Reset(Path path, std::uint8_t mode, std::uint8_t argument)
{
    return guarded([&] { return sim().reset(path, mode, argument); });
}

PORTHAVEN_EXPORT std::int32_t dcNotifyDevice(Path path, const std::uint8_t *data, std::int32_t count)
{
    return guarded([&] { return sim().notifyDevice(path, data, count); });
}

// Property reads and writes share one memory per device, so a value written by any of the three
// write entry points below reads back here.
PORTHAVEN_EXPORT std::int32_t dcReadProperty(Path path, Block block, std::uint8_t index, std::int32_t length)
{
    return guarded([&] { return sim().readProperty(path, block, index, length); });
}

PORTHAVEN_EXPORT std::int32_t dcWriteProperty(Path path, Block block, std::uint8_t index, std::int32_t length)
{
    // All three property writes share writeProperty; the name passed in is what tells them apart
    // in the journal.
    return guarded([&] { return sim().writeProperty("dcWriteProperty", path, block, index, length); });
}

PORTHAVEN_EXPORT std::int32_t dcWritePropertyForVYS(Path path, Block block, std::uint8_t index,
                                                    std::int32_t length)
{
    return guarded([&] { return sim().writeProperty("dcWritePropertyForVYS", path, block, index, length); });
}

PORTHAVEN_EXPORT std::int32_t dcWriteStartTr(Path path, Block block, std::uint8_t index, std::int32_t length)
{
    return guarded([&] { return sim().writeProperty("dcWriteStartTr", path, block, index, length); });
}

// Transfer memory is separate from property memory, so the same index used in both never overlaps.
PORTHAVEN_EXPORT std::int32_t dcWriteHFDData(Path path, Block block, std::uint8_t index, std::int32_t length)
{
    return guarded([&] { return sim().writeTransfer(path, block, index, length); });
}

PORTHAVEN_EXPORT std::int32_t dcReadHFDData(Path path, Block block, std::uint8_t index, std::int32_t length)
{
    return guarded([&] { return sim().readTransfer(path, block, index, length); });
}

PORTHAVEN_EXPORT std::int32_t UpdateVersion(Path path, std::int32_t a, std::int32_t b)
{
    return guarded([&] { return sim().updateVersion(path, a, b); });
}

// A failure inside gives -1 here instead of the usual 0.
PORTHAVEN_EXPORT std::int32_t CheckRom(Path path, std::int32_t length, std::uint32_t checkValue)
{
    return guarded([&] { return sim().checkRom(path, length, checkValue); }, -1);
}

PORTHAVEN_EXPORT std::int32_t dcEraseRom(Path path)
{
    // A failure inside gives 1 here instead of the usual 0.
    return guarded([&] { return sim().eraseRom(path); }, 1);
}

PORTHAVEN_EXPORT std::int32_t dcWriteRom(Path path, Block block, std::int32_t length, std::int32_t offset)
{
    // `length` and `offset` reach writeRom as given; the checks on them are writeRom's own.
    return guarded([&] { return sim().writeRom(path, block, length, offset); });
}

PORTHAVEN_EXPORT std::int32_t FinishUpdateRom(Path path)
{
    return guarded([&] { return sim().finishUpdateRom(path); });
}

// Optional, beside the 23: device notices when the description file changes.
PORTHAVEN_EXPORT std::int32_t dcRegisterDeviceNotice(DeviceNoticeCallback_t callback, void *context)
{
    // A failure inside gives 0, like the other calls without a failure value of their own.
    return guarded([&] { return sim().registerDeviceNotice(callback, context); });
}

// Optional, beside the 23: why the description file was refused.
PORTHAVEN_EXPORT std::int32_t dcDeviceFileProblem(char *text, std::int32_t size)
{
    // `text` and `size` pass straight through; deviceFileProblem keeps within `size`.
    return guarded([&] { return sim().deviceFileProblem(text, size); });
}

// Resolved by the binding but never called with arguments anyone relies on.
#define PORTHAVEN_UNUSED_ENTRY(name) \
    PORTHAVEN_EXPORT std::int32_t name() { return guarded([] { return sim().unused(#name); }); }

// Each expands to a function that takes no parameters, journals its own name (#name stringizes it)
// and returns 0; the static_asserts below require the binding's types for these to match that
// empty signature.
PORTHAVEN_UNUSED_ENTRY(DeviceData)
PORTHAVEN_UNUSED_ENTRY(dcReadAddress)
PORTHAVEN_UNUSED_ENTRY(dcWriteAddress)
PORTHAVEN_UNUSED_ENTRY(BootLoader)
PORTHAVEN_UNUSED_ENTRY(dcNotifyRGBDevice)
PORTHAVEN_UNUSED_ENTRY(Open_vidpid)
PORTHAVEN_UNUSED_ENTRY(ColseHandler)
PORTHAVEN_UNUSED_ENTRY(dcWriteDeviceProperty)

// The exports must keep the binding's signatures.
static_assert(std::is_same<decltype(&dcDeviceExist), dcDeviceExist_t>::value, "dcDeviceExist");
// Each check compares the export's function pointer type with the binding's typedef, so a changed
// parameter or result type fails the build rather than showing up only when the binding calls
// through a mismatched pointer.
static_assert(std::is_same<decltype(&dcDevices), dcDevices_t>::value, "dcDevices");
static_assert(std::is_same<decltype(&DeviceData), DeviceData_t>::value, "DeviceData");
static_assert(std::is_same<decltype(&Reset), Reset_t>::value, "Reset");
static_assert(std::is_same<decltype(&dcNotifyDevice), dcNotifyDevice_t>::value, "dcNotifyDevice");
static_assert(std::is_same<decltype(&dcReadAddress), dcReadAddress_t>::value, "dcReadAddress");
static_assert(std::is_same<decltype(&dcWriteAddress), dcWriteAddress_t>::value, "dcWriteAddress");
static_assert(std::is_same<decltype(&dcReadProperty), dcReadProperty_t>::value, "dcReadProperty");
static_assert(std::is_same<decltype(&dcWriteProperty), dcWriteProperty_t>::value, "dcWriteProperty");
// Only the message is shortened; the check itself is the same as the others.
static_assert(std::is_same<decltype(&dcWritePropertyForVYS), dcWritePropertyForVYS_t>::value, "ForVYS");
static_assert(std::is_same<decltype(&dcWriteStartTr), dcWriteStartTr_t>::value, "dcWriteStartTr");
static_assert(std::is_same<decltype(&dcWriteHFDData), dcWriteHFDData_t>::value, "dcWriteHFDData");
static_assert(std::is_same<decltype(&dcReadHFDData), dcReadHFDData_t>::value, "dcReadHFDData");
static_assert(std::is_same<decltype(&BootLoader), BootLoader_t>::value, "BootLoader");
static_assert(std::is_same<decltype(&UpdateVersion), UpdateVersion_t>::value, "UpdateVersion");
static_assert(std::is_same<decltype(&CheckRom), CheckRom_t>::value, "CheckRom");
static_assert(std::is_same<decltype(&dcEraseRom), dcEraseRom_t>::value, "dcEraseRom");
static_assert(std::is_same<decltype(&dcNotifyRGBDevice), dcNotifyRGBDevice_t>::value, "dcNotifyRGBDevice");
static_assert(std::is_same<decltype(&dcWriteRom), dcWriteRom_t>::value, "dcWriteRom");
static_assert(std::is_same<decltype(&Open_vidpid), Open_vidpid_t>::value, "Open_vidpid");
static_assert(std::is_same<decltype(&ColseHandler), ColseHandler_t>::value, "ColseHandler");
static_assert(std::is_same<decltype(&FinishUpdateRom), FinishUpdateRom_t>::value, "FinishUpdateRom");
static_assert(std::is_same<decltype(&dcWriteDeviceProperty), dcWriteDeviceProperty_t>::value,
              "dcWriteDeviceProperty");
// The two optional entry points are checked as well, so their typedefs in the binding must match
// these definitions exactly.
static_assert(std::is_same<decltype(&dcRegisterDeviceNotice), dcRegisterDeviceNotice_t>::value,
              "dcRegisterDeviceNotice");
static_assert(std::is_same<decltype(&dcDeviceFileProblem), dcDeviceFileProblem_t>::value, "dcDeviceFileProblem");

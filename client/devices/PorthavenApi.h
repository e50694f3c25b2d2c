#pragma once
// The binary interface of Porthaven, the USB device-access library that Tavro
// loads by file name. Both Tavro's binding (devices_handler) and the simulated
// library in sim/porthaven are written against this one header, so the two
// cannot drift apart. All integers are little-endian; texts are UTF-16.

#include <cstddef>
#include <cstdint>

namespace porthaven {

// One I/O block: what a property or transfer call reads or writes.
constexpr int kBlockSize = 2048;

// The device table that dcDevices fills: a 16-bit count and 127 entries.
constexpr int kMaxDevices = 127;
constexpr int kEntrySize = 2107;
constexpr int kTableHeader = 2;
constexpr int kTableSize = kTableHeader + kMaxDevices * kEntrySize; // 267,591

// Field offsets within one device table entry. Texts are 8-bit and end at
// the first NUL byte or at the end of their field.
namespace entry {
constexpr int kVersionText = 0;    // 5 bytes
constexpr int kVersionTextSize = 5;
constexpr int kModelText = 40;     // 17 bytes
constexpr int kModelTextSize = 17;
constexpr int kSerialText = 57;    // 14 bytes
constexpr int kSerialTextSize = 14;
constexpr int kBattery = 73;       // 1 byte, unsigned
constexpr int kConnectStatus = 74; // 1 byte, unsigned
constexpr int kPath = 1087;        // 1,020 bytes of UTF-16, NUL-terminated
constexpr int kPathSize = 1020;
constexpr int kPathUnits = kPathSize / 2; // 510 units including the NUL
} // namespace entry

// The usage filter list passed with dcDevices: 20 (usage, usage page) pairs.
constexpr int kFilterEntries = 20;
constexpr int kFilterSize = kFilterEntries * 2 * 2; // 80 bytes

// dcDeviceExist writes the boot loader's interface path into a buffer of
// this many UTF-16 units (the NUL included).
constexpr int kBootLoaderPathUnits = 250;

using Path = const char16_t *;
using Block = std::uint8_t *;

// Entry point signatures, in the order Tavro resolves them.
extern "C" {
using dcDeviceExist_t = std::int32_t (*)(Path hardwareId, char16_t *pathOut);
using dcDevices_t = std::int32_t (*)(std::uint8_t *table, const std::uint16_t *filter);
using DeviceData_t = std::int32_t (*)();
using Reset_t = std::int32_t (*)(Path path, std::uint8_t mode, std::uint8_t argument);
using dcNotifyDevice_t = std::int32_t (*)(Path path, const std::uint8_t *data, std::int32_t count);
using dcReadAddress_t = std::int32_t (*)();
using dcWriteAddress_t = std::int32_t (*)();
using dcReadProperty_t = std::int32_t (*)(Path path, Block block, std::uint8_t index, std::int32_t length);
using dcWriteProperty_t = std::int32_t (*)(Path path, Block block, std::uint8_t index, std::int32_t length);
using dcWritePropertyForVYS_t = dcWriteProperty_t;
using dcWriteStartTr_t = dcWriteProperty_t;
using dcWriteHFDData_t = dcWriteProperty_t;
using dcReadHFDData_t = dcReadProperty_t;
using BootLoader_t = std::int32_t (*)();
using UpdateVersion_t = std::int32_t (*)(Path path, std::int32_t a, std::int32_t b);
using CheckRom_t = std::int32_t (*)(Path path, std::int32_t length, std::uint32_t checkValue);
using dcEraseRom_t = std::int32_t (*)(Path path);
using dcNotifyRGBDevice_t = std::int32_t (*)();
using dcWriteRom_t = std::int32_t (*)(Path path, Block block, std::int32_t length, std::int32_t offset);
using Open_vidpid_t = std::int32_t (*)();
using ColseHandler_t = std::int32_t (*)();
using FinishUpdateRom_t = std::int32_t (*)(Path path);
using dcWriteDeviceProperty_t = std::int32_t (*)();
}

// The names, in resolution order. Index i names the i-th entry point above.
constexpr const char *kEntryPointNames[] = {
    "dcDeviceExist",   "dcDevices",         "DeviceData",        "Reset",
    "dcNotifyDevice",  "dcReadAddress",     "dcWriteAddress",    "dcReadProperty",
    "dcWriteProperty", "dcWritePropertyForVYS", "dcWriteStartTr", "dcWriteHFDData",
    "dcReadHFDData",   "BootLoader",        "UpdateVersion",     "CheckRom",
    "dcEraseRom",      "dcNotifyRGBDevice", "dcWriteRom",        "Open_vidpid",
    "ColseHandler",    "FinishUpdateRom",   "dcWriteDeviceProperty"};
constexpr int kEntryPointCount = sizeof(kEntryPointNames) / sizeof(kEntryPointNames[0]);
static_assert(kEntryPointCount == 23, "Porthaven has 23 entry points");

// An optional entry point beside the 23: a library that sees devices come
// and go by itself (as the simulated library does when its device file
// changes) tells its host through it. Tavro uses it when it is there and
// does without it otherwise.
//
// dcRegisterDeviceNotice(callback, context) registers `callback`, replacing
// any earlier one; a null callback unregisters. The result is 1 when
// notices will be raised, else 0. The callback may run on any thread of the
// library, one call per arrival or removal of a device interface; once the
// call that unregisters (or replaces) it has returned, it is neither
// running nor called again. It must return quickly and must not call into
// the library.
enum DeviceNotice : std::int32_t { kNoticeArrival = 1, kNoticeRemoval = 2 };
constexpr const char *kRegisterDeviceNoticeName = "dcRegisterDeviceNotice";
extern "C" {
using DeviceNoticeCallback_t = void (*)(void *context, std::int32_t notice);
using dcRegisterDeviceNotice_t = std::int32_t (*)(DeviceNoticeCallback_t callback, void *context);
}
// Another optional entry point: a library that describes its devices in a
// file (the simulated library) says why it refused that file, so that
// Tavro's pages can show it. dcDeviceFileProblem(text, size) writes the
// reason, UTF-8 and NUL-terminated, cut to `size` bytes; the result is the
// reason's whole length in bytes, 0 when the file was taken (or there is
// none).
constexpr const char *kDeviceFileProblemName = "dcDeviceFileProblem";
extern "C" {
using dcDeviceFileProblem_t = std::int32_t (*)(char *text, std::int32_t size);
}
static_assert(kTableSize == 267591, "device table size");

} // namespace porthaven

/*
 * Drives the keyboard through two HID interfaces found by their feature-report length, and every
 * public operation holds m_opLock for its whole run. An area is read by sending an op | 0x80
 * command on the command handle, pausing 20 ms and fetching the 1,032-byte data feature report. An
 * area is written as a single data report that carries op, address, flag and content. Each report
 * exchange goes through exchange, which retries and, when the device is lost, drops both handles
 * and raises the plug-out flag. The public setters are read-modify-write sequences over these
 * areas, with 20-30 ms pauses between steps, and return 1 or 0.
 */
#include "libs/keyvarn/CDrv742RGB.h"

#include "libs/devlib_common/HexDump.h"
#include "libs/devlib_common/RetryLoop.h"
#include "libs/keyvarn/KeyCodes.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace keyvarn_lib {

using devlib::HexDump;
namespace hid_error = devlib::hid_error;

namespace {

constexpr std::uint8_t kCommandReport = 5;
constexpr std::uint8_t kDataReport = 6;
constexpr std::size_t kDataLength = 1032;
constexpr std::size_t kContentOffset = 8; // report id, op, address, 0, flag, 0, 0, 0
// Taking the 8 header bytes from 1,032 leaves 1,024 content bytes per data report.
constexpr int kAreaCapacity = int(kDataLength - kContentOffset);
constexpr int kDataFeatureLength = 1032;
constexpr int kCommandFeatureLength = 6;
constexpr std::uint8_t kWriteFlag = 0x40;

// An area is addressed by an op and an address byte, and both are sent in the command and data
// headers.
struct Area
{
    int op;
    int address;
};
constexpr Area kProfile{0x03, 0xB6};
constexpr Area kColourTable{0x08, 0xB8};
constexpr Area kMatrixLower{0x09, 0xBC};
constexpr Area kMatrixUpper{0x09, 0xC0};
constexpr Area kKeyMatrix{0x04, 0xD4};
constexpr int kMacroOp = 0x05;
constexpr int kMacroAddresses[] = {0xDC, 0xE0, 0xE4, 0xE8};

// Reads a little-endian 32-bit key entry at a byte offset; putEntry writes an entry back in the
// same order.
std::uint32_t entryAt(const std::uint8_t *bytes, int offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8
           | std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

void putEntry(std::uint8_t *bytes, int offset, std::uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        bytes[offset + b] = std::uint8_t(value >> (8 * b));
}

} // namespace

CDrv742RGB::CDrv742RGB(devlib::HidBackend &hid, devlib::DebugLog &log, Sleeper &sleeper)
    : m_finder(hid, log), m_log(log), m_sleeper(sleeper)
{
}

CDrv742RGB::~CDrv742RGB()
{
    // Taking the lock lets an operation running on another thread finish before the handles are
    // released.
    std::lock_guard<std::mutex> lock(m_opLock);
    clearHandle();
}

bool CDrv742RGB::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_opLock);
    return m_hDevice && m_hCmd;
}

void CDrv742RGB::setHardwareInfo(std::uint16_t vid, std::uint16_t pid)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    m_vid = vid;
    m_pid = pid;
}

std::int32_t CDrv742RGB::initDevice(std::uintptr_t window)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    m_window = window;
    return findDev();
}

void CDrv742RGB::unInitDevice()
{
    std::lock_guard<std::mutex> lock(m_opLock);
    clearHandle();
}

void CDrv742RGB::clearHandle()
{
    m_log.log("CDrv742RGB::ClearHandle");
    m_hDevice.reset();
    m_hCmd.reset();
}

std::int32_t CDrv742RGB::findDev()
{
    // Any earlier handles are released first, so a failed search leaves the driver closed.
    clearHandle();
    char text[32];
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", m_vid, m_pid);
    m_log.log("CDrv742RGB: looking for %s", text);
    // Builds a filter that accepts an interface only when the feature value passed in equals the
    // wanted length: 1,032 picks the data interface and 6 the command interface.
    const auto featureLength = [](int wanted) {
        return [wanted](devlib::HidDevice &, int, int, int feature) { return feature == wanted ? 1 : 0; };
    };
    m_hDevice = m_finder.find(text, featureLength(kDataFeatureLength), m_log.enabled());
    m_hCmd = m_finder.find(text, featureLength(kCommandFeatureLength), false);
    m_log.log("m_hDevice=0x%x, m_hCmd=0x%x", m_hDevice ? m_hDevice->handleId() : 0, m_hCmd ? m_hCmd->handleId() : 0);
    // Both interfaces are needed; when only one is found, it is released and 0 is returned.
    if (m_hDevice && m_hCmd) {
        m_plugOut = 0;
        return 1;
    }
    clearHandle();
    return 0;
}

int CDrv742RGB::exchange(const char *name, const std::function<int()> &once)
{
    // The plug-out flag reflects only the latest exchange, because each exchange starts by
    // clearing it.
    m_plugOut = 0;
    const int error = devlib::RetryLoop(m_sleeper, kTries, kRetryPause).run(once);
    if (error == 0)
        return 0;
    m_log.log("%s err=%d", name, error);
    // Only a lost device closes the handles; any other error leaves them open for the next call.
    if (error == hid_error::kNotConnected) {
        clearHandle();
        m_plugOut = 1;
    }
    return error;
}

int CDrv742RGB::sendCommand(std::uint8_t reportId, const std::uint8_t *data, std::size_t length, Handle handle)
{
    // A closed interface fails like a write the device refuses: with its
    // tries, their pauses and the error line.
    if (!handle)
        return exchange("CDrv742RGB::SendCommand", [] { return hid_error::kNotOpen; });
    // Example: the 6-byte area command becomes the 7-byte report 5, op | 0x80, address, 0, 0, 0,
    // 0.
    std::vector<std::uint8_t> report(1 + length);
    report[0] = reportId;
    std::memcpy(report.data() + 1, data, length);
    // `handle` is this call's own copy: the close that a lost device
    // brings cannot pull it away from under the tries.
    return exchange("CDrv742RGB::SendCommand", [&] { return handle->setFeature(report.data(), report.size()); });
}

int CDrv742RGB::readArea(int op, int address, std::uint8_t *content, int size)
{
    // The read command is the area's op with bit 7 set, and the reply must echo that byte.
    const std::uint8_t command[6] = {std::uint8_t(op | 0x80), std::uint8_t(address), 0, 0, 0, 0};
    int error = sendCommand(kCommandReport, command, sizeof command, m_hCmd);
    if (error != 0)
        return error;
    m_sleeper.pause(20);
    // This local copy of the handle keeps the device alive through the tries, even if an exchange
    // clears m_hDevice.
    const Handle device = m_hDevice;
    if (!device)
        return exchange("CDrv742RGB::GendCommand", [] { return hid_error::kNotOpen; });
    std::vector<std::uint8_t> report(kDataLength);
    error = exchange("CDrv742RGB::GendCommand", [&] {
        // Each try starts from a zeroed buffer holding the data report id, so a short earlier
        // reply leaves nothing behind.
        std::fill(report.begin(), report.end(), 0);
        report[0] = kDataReport;
        std::size_t received = 0;
        int e = device->getFeature(report.data(), report.size(), &received);
        // The reply must hold the 8 header bytes plus the content: 144 bytes for the 136-byte
        // profile.
        if (e == 0 && received < kContentOffset + std::size_t(size))
            e = hid_error::kShort;
        if (e == 0 && report[0] != kDataReport)
            e = hid_error::kWrongReport;
        return e;
    });
    if (error != 0)
        return error;
    // The reply echoes the area's op; another echo is not this area.
    if (report[1] != std::uint8_t(op | 0x80))
        return hid_error::kWrongReport;
    std::memcpy(content, report.data() + kContentOffset, std::size_t(size));
    return 0;
}

int CDrv742RGB::writeArea(int op, int address, const std::uint8_t *content, int size, std::uint8_t flag)
{
    if (size > kAreaCapacity)
        return EINVAL;
    // These 1,031 bytes, plus the id byte that sendCommand puts in front, make the full 1,032-byte
    // report. The content starts at index 7, which becomes offset 8 in the report, and data[3]
    // becomes the report's flag byte at index 4.
    std::vector<std::uint8_t> data(kDataLength - 1, 0);
    data[0] = std::uint8_t(op);
    data[1] = std::uint8_t(address);
    data[3] = flag;
    std::memcpy(data.data() + kContentOffset - 1, content, std::size_t(size));
    return sendCommand(kDataReport, data.data(), data.size(), m_hDevice);
}

int CDrv742RGB::getProfile(std::uint8_t *profile)
{
    return readArea(kProfile.op, kProfile.address, profile, kProfileSize);
}

int CDrv742RGB::setProfile(const std::uint8_t *profile)
{
    return writeArea(kProfile.op, kProfile.address, profile, kProfileSize, 0);
}

int CDrv742RGB::getLedMatrix(std::uint8_t *matrix)
{
    // The 2,048-byte matrix is read as two 1,024-byte areas, at addresses BC and C0, with the same
    // op.
    int error = readArea(kMatrixLower.op, kMatrixLower.address, matrix, 1024);
    if (error != 0)
        return error;
    m_sleeper.pause(20);
    return readArea(kMatrixUpper.op, kMatrixUpper.address, matrix + 1024, 1024);
}

int CDrv742RGB::setLedMatrix(const std::uint8_t *matrix)
{
    int error = writeArea(kMatrixLower.op, kMatrixLower.address, matrix, 1024, kWriteFlag);
    if (error != 0)
        return error;
    m_sleeper.pause(30);
    return writeArea(kMatrixUpper.op, kMatrixUpper.address, matrix + 1024, 1024, kWriteFlag);
}

void CDrv742RGB::dumpLedMatrix(const std::uint8_t *matrix)
{
    if (!m_log.enabled())
        return;
    for (int layer = 0; layer < kLayers; ++layer) {
        // Each layer takes 378 bytes, as three 126-byte planes in blue, green, red order; layer 4
        // starts at byte 1,512 and ends at 1,890, inside the 2,048 bytes.
        const std::uint8_t *planes = matrix + 378 * layer;
        HexDump::labelled(m_log, planes, kPlaneSize, 127, "B: ");
        HexDump::labelled(m_log, planes + kPlaneSize, kPlaneSize, 127, "G: ");
        HexDump::labelled(m_log, planes + 2 * kPlaneSize, kPlaneSize, 127, "R: ");
    }
}

std::int32_t CDrv742RGB::setLed(int mode, int low, int high, int flag, std::uint32_t colour)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    m_log.log("SetLED start");
    if (mode < 0 || mode >= kLightingModes) {
        m_log.log("SetLED: param err");
        return 0;
    }
    std::uint8_t profile[kProfileSize];
    if (getProfile(profile) != 0) {
        m_log.log("SetLED: GetProfile failed");
        return 0;
    }
    HexDump::labelled(m_log, profile, 8, 16, "Cfg(Load-Global): ");
    HexDump::labelled(m_log, profile + 8, 64, 16, "Cfg(Load-Pro1): ");
    // Bytes 0 and 12 are cleared and byte 13 takes the mode. Each mode owns a pair of bytes
    // starting at 28, so mode 19 writes bytes 66 and 67, inside the 136 bytes.
    profile[0] = 0;
    profile[12] = 0;
    profile[13] = std::uint8_t(mode);
    profile[28 + 2 * mode] = flag ? 7 : 0;
    // Unsigned: the host passes any int, and only the low nibble of `high` fits.
    profile[29 + 2 * mode] = std::uint8_t((std::uint32_t(low) & 0x0Fu) | std::uint32_t(high) << 4);
    HexDump::labelled(m_log, profile, 8, 16, "Cfg(Save-Global): ");
    HexDump::labelled(m_log, profile + 8, 64, 16, "Cfg(Save-Pro1): ");
    m_sleeper.pause(30);
    if (setProfile(profile) != 0) {
        m_log.log("SetLED: SetProfile failed");
        return 0;
    }
    m_sleeper.pause(30);
    std::uint8_t table[kColourTableSize];
    if (readArea(kColourTable.op, kColourTable.address, table, kColourTableSize) != 0) {
        m_log.log("SetLED: GetLedRgbTab failed");
        return 0;
    }
    HexDump::grouped(m_log, "rgbTab(Load): ", table, kColourTableSize, 21, 3);
    // Each mode owns a 21-byte row of the 420-byte table, and the row's first three bytes hold the
    // colour, low byte first; mode 19's row starts at byte 399.
    std::uint8_t *row = table + 21 * mode;
    const std::uint32_t current = std::uint32_t(row[0]) | std::uint32_t(row[1]) << 8 | std::uint32_t(row[2]) << 16;
    // An unchanged colour skips the table write and still counts as done.
    if (current == colour)
        return 1;
    row[0] = std::uint8_t(colour);
    row[1] = std::uint8_t(colour >> 8);
    row[2] = std::uint8_t(colour >> 16);
    HexDump::grouped(m_log, "rgbTab(Save): ", table, kColourTableSize, 21, 3);
    m_sleeper.pause(30);
    if (writeArea(kColourTable.op, kColourTable.address, table, kColourTableSize, kWriteFlag) != 0) {
        m_log.log("SetLED: SetLedRgbTab failed");
        return 0;
    }
    return 1;
}

std::int32_t CDrv742RGB::setKeyColor(int layer, const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    m_log.log("SetKeyColor start");
    if (layer < 0 || layer >= kLayers || !r || !g || !b) {
        m_log.log("SetKeyColor: param err");
        return 0;
    }
    m_sleeper.pause(20);
    std::uint8_t profile[kProfileSize];
    if (getProfile(profile) != 0) {
        m_log.log("SetKeyColor: GetProfile failed");
        return 0;
    }
    profile[0] = 0;
    profile[12] = 1;
    // Byte 14 takes 0x20 plus the layer, so layer 2 writes 0x22.
    profile[14] = std::uint8_t(0x20 + layer);
    m_sleeper.pause(30);
    if (setProfile(profile) != 0) {
        m_log.log("SetKeyColor: SetProfile failed");
        return 0;
    }
    m_sleeper.pause(30);
    std::uint8_t matrix[kLedMatrixSize];
    if (getLedMatrix(matrix) != 0) {
        m_log.log("SetKeyColor: GetLedMatrix failed");
        return 0;
    }
    m_log.log("LedMatrix (Load):");
    dumpLedMatrix(matrix);
    // The caller's red, green and blue planes are stored in the matrix in blue, green, red order.
    std::uint8_t *planes = matrix + 378 * layer;
    std::memcpy(planes, b, kPlaneSize);
    std::memcpy(planes + kPlaneSize, g, kPlaneSize);
    std::memcpy(planes + 2 * kPlaneSize, r, kPlaneSize);
    m_log.log("LedMatrix (Save):");
    dumpLedMatrix(matrix);
    m_sleeper.pause(30);
    if (setLedMatrix(matrix) != 0) {
        m_log.log("SetKeyColor: SetLedMatrix failed");
        return 0;
    }
    return 1;
}

std::int32_t CDrv742RGB::setKey(const std::uint32_t *keys, int bytes)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    // The count must cover at least 132 four-byte entries (528 bytes) and at most the 1,024-byte
    // matrix.
    if (!keys || bytes < kKeyEntries * 4 || bytes > kKeyMatrixSize) {
        m_log.log("SetKey: wrong param, pBuffer=%x, bytesToWrite=%d",
                  unsigned(reinterpret_cast<std::uintptr_t>(keys)), bytes);
        return 0;
    }
    m_sleeper.pause(20);
    std::uint8_t matrix[kKeyMatrixSize] = {};
    if (readArea(kKeyMatrix.op, kKeyMatrix.address, matrix, kKeyMatrixSize) != 0) {
        m_log.log("SetKey: GetKeyMatrix failed");
        return 0;
    }
    m_log.log("Matrix(Load):");
    HexDump::grouped(m_log, nullptr, matrix, kKeyMatrixSize, 24, 4);
    m_sleeper.pause(30);

    // Copying into a zeroed buffer lets a byte count that is not a multiple of 4 still be read as
    // whole entries; the loop uses only bytes / 4 of them.
    std::uint8_t copy[kKeyMatrixSize] = {};
    std::memcpy(copy, keys, std::size_t(bytes));
    m_log.log("SetKey:");
    HexDump::grouped(m_log, nullptr, copy, bytes, 40, 4);

    for (int i = 0; i < bytes / 4; ++i) {
        const std::uint32_t entry = entryAt(copy, 4 * i);
        std::uint32_t value = 0;
        // Entries that KeyCodes cannot convert are skipped, and only the non-zero ones among them
        // are logged.
        if (!KeyCodes::convert(entry, &value)) {
            if (entry != 0)
                m_log.log("SetKey: key %d cannot take 0x%08x", i, entry);
            continue;
        }
        int target = 4 * i;
        // A slot whose first byte is 2 holds, in its fourth byte, a redirect into the table at
        // 528. Example: redirect 123 writes at 528 + 492 = 1,020, the last entry; 124 and above
        // would start at or past 1,024, so they are skipped.
        if (matrix[target] == 2) {
            const int redirect = matrix[target + 3];
            if (redirect >= kRedirectLimit) {
                m_log.log("SetKey: redirect %d of key %d is past the matrix", redirect, i);
                continue;
            }
            target = 528 + 4 * redirect;
        }
        putEntry(matrix, target, value);
    }
    m_log.log("Matrix(Save):");
    HexDump::grouped(m_log, nullptr, matrix, kKeyMatrixSize, 24, 4);
    return writeArea(kKeyMatrix.op, kKeyMatrix.address, matrix, kKeyMatrixSize, kWriteFlag) == 0 ? 1 : 0;
}

std::int32_t CDrv742RGB::setMacro(const std::uint8_t *block, int size)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    if (!block || size != kMacroSize) {
        m_log.log("SetMacro: wrong param, nSize=%d", size);
        return 0;
    }
    m_log.log("SetMacro(0xDC):");
    HexDump::labelled(m_log, block, 640, 128, nullptr);
    // The 4,096-byte block goes out as four 1,024-byte writes at DC, E0, E4 and E8, 30 ms apart;
    // the first failure stops the rest.
    for (int chunk = 0; chunk < 4; ++chunk) {
        if (chunk > 0)
            m_sleeper.pause(30);
        // Each chunk is the 1,024 bytes the report carries, never more.
        if (writeArea(kMacroOp, kMacroAddresses[chunk], block + 1024 * chunk, 1024, kWriteFlag) != 0) {
            m_log.log("SetMacro: write err, nAddr=0x%x", unsigned(kMacroAddresses[chunk]));
            return 0;
        }
    }
    return 1;
}

std::int32_t CDrv742RGB::setPassword(const std::uint32_t *value)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    if (!value)
        return 0;
    // The command is 0x01, followed by the 4 value bytes in memory order and then three zeros.
    std::uint8_t command[8] = {0x01};
    std::memcpy(command + 1, value, 4);
    return sendCommand(kCommandReport, command, sizeof command, m_hCmd) == 0 ? 1 : 0;
}

} // namespace keyvarn_lib

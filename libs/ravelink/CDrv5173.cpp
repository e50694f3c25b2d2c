/*
 * Drives a HID device through two feature-report handles found by VID and PID: a command handle
 * for 8-byte report 5 and a data handle for 520-byte report 8, plus an optional notify handle that
 * m_service reads. findDev tries pidA, then pidB, and checks a configured 4-byte psd against the
 * device's. Public operations take m_opLock and are built from sendCmd, getCmd, sendData and
 * getData, each run by exchange through a retry loop that records an unplug in m_plugOut. Settings
 * are changed by reading a profile's general data, patching bytes and writing it back.
 * m_notifyLock alone guards the notify handle, so the service can read it while an operation holds
 * m_opLock.
 */
#include "libs/ravelink/CDrv5173.h"

#include "libs/devlib_common/HexDump.h"
#include "libs/devlib_common/RetryLoop.h"
#include "libs/devlib_common/MediaCodes.h"
#include "libs/ravelink/GeneralData.h"
#include "libs/ravelink/KeyMatrixCodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ravelink_lib {

using devlib::HexDump;
namespace hid_error = devlib::hid_error;

namespace {

constexpr std::uint8_t kCommandReport = 5;
constexpr std::uint8_t kDataReport = 8;
constexpr std::size_t kCommandLength = 8;
constexpr std::size_t kDataLength = 520;
// The seven header bytes follow the report ID, so a data payload starts at report byte 1 + 7 = 8.
constexpr std::size_t kPacketHeader = 7;       // command, b1, length, 0 x 4
constexpr std::size_t kReadDataOffset = 8;     // general data from report byte 8
// getData needs at least 508 bytes back and copies bytes 8 to 507, which is 500 bytes of general
// data.
constexpr std::size_t kReadDataEnd = 508;      // ... up to byte 507
constexpr int kCommandFeatureLength = 8;
constexpr int kDataFeatureLength = 520;
constexpr int kNotifyInputLength = 8;
constexpr int kMacroBufferCount = ravelink::kMacroBufferCount;
constexpr int kMacroBufferSize = ravelink::kMacroBufferSize;
constexpr std::uint8_t kMatrixCheck = 0xA5;
constexpr int kMatrixPacket = 0x12;
constexpr int kMacroPacket = 0x30;
constexpr std::uint32_t kTestColours[] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};

// The profile goes in the high nibble and 1 in the low one: profile 2 gives 0x21.
std::uint8_t profileCommand(int profile)
{
    return std::uint8_t(profile << 4 | 1);
}

// Low byte first: 0x0000FF gives at[0] = 0xFF, at[1] = 0, at[2] = 0.
void putColour(std::uint8_t *at, std::uint32_t colour)
{
    at[0] = std::uint8_t(colour);
    at[1] = std::uint8_t(colour >> 8);
    at[2] = std::uint8_t(colour >> 16);
}

} // namespace

// The service gets a callback to notify() rather than a handle, so each read sees the handle
// current at that moment.
CDrv5173::CDrv5173(devlib::HidBackend &hid, devlib::DebugLog &log, Sleeper &sleeper, MessagePoster &poster)
    : m_finder(hid, log), m_log(log), m_sleeper(sleeper), m_service(log, poster, [this] { return notify(); })
{
}

CDrv5173::~CDrv5173()
{
    // Taking the lock makes destruction wait for an operation that is still running.
    std::lock_guard<std::mutex> lock(m_opLock);
    clearHandle();
    m_pidInUse = 0;
    m_service.stop(); // never left running into an unloaded library
}

void CDrv5173::setHardwareInfo(std::uint16_t vid, std::uint16_t pidA, std::uint16_t pidB, std::int32_t extra,
                               const std::uint8_t *psd)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    m_vid = vid;
    m_pidA = pidA;
    m_pidB = pidB;
    m_extra = extra;
    // A null psd keeps the previous value; otherwise m_psd.size() bytes (4) are copied.
    if (psd)
        std::memcpy(m_psd.data(), psd, m_psd.size());
}

std::int32_t CDrv5173::initDevice(std::uintptr_t window)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    // The service starts before findDev and may run while notify() still returns null.
    m_service.start(window);
    return findDev();
}

std::int32_t CDrv5173::unInitDevice()
{
    std::lock_guard<std::mutex> lock(m_opLock);
    clearHandle();
    m_pidInUse = 0;
    m_service.stop();
    return 1;
}

CDrv5173::Handle CDrv5173::notify() const
{
    std::lock_guard<std::mutex> lock(m_notifyLock);
    return m_hNotify;
}

void CDrv5173::setNotify(Handle handle)
{
    {
        std::lock_guard<std::mutex> lock(m_notifyLock);
        // The old handle moves into the parameter and is released when this method returns, which
        // is after the service has been told.
        m_hNotify.swap(handle);
    }
    m_service.handlesChanged(); // a read of the old handle ends now
}

void CDrv5173::clearHandle()
{
    m_log.log("CDrv24G::ClearHandle");
    m_hCmd.reset();
    m_hData.reset();
    setNotify(nullptr);
}

bool CDrv5173::psdConfigured() const
{
    // An all-zero psd means no check; any nonzero byte turns on the comparison in findDev.
    return m_psd != std::array<std::uint8_t, 4>{};
}

// Returns 1 when found and the psd matched or is unset; 0 when neither pid gave both handles; -1
// on a psd mismatch, with the handles closed; -3 when the psd could not be read in three tries.
std::int32_t CDrv5173::findDev()
{
    const auto featureTest = [this](const char *name, int wanted) {
        return [this, name, wanted](devlib::HidDevice &, int, int, int feature) {
            m_log.log("%s: nCfgSize=%d, Size=%d", name, wanted, feature);
            return feature == wanted ? 1 : 0;
        };
    };
    // The notify interface is told apart by its 8-byte input report; it is optional and does not
    // decide success.
    const auto isNotifyInterface = [](devlib::HidDevice &, int input, int, int) {
        return input == kNotifyInputLength ? 1 : 0;
    };
    // pidA is tried first; the loop stops at the first pid that yields both the command and data
    // handles.
    for (std::uint16_t pid : {m_pidA, m_pidB}) {
        // This drops the handles a failed earlier pid left behind, before the next pid is
        // searched.
        clearHandle();
        m_pidInUse = 0;
        char text[32];
        std::snprintf(text, sizeof text, "VID_%04x&PID_%04x", m_vid, pid);
        m_log.log("CDrv24G  FindDev: looking for %s", text);
        m_hCmd = m_finder.find(text, featureTest("Aly24G_1", kCommandFeatureLength), false);
        m_hData = m_finder.find(text, featureTest("Aly24G_2", kDataFeatureLength), false);
        setNotify(m_finder.find(text, isNotifyInterface, false));
        if (m_hCmd && m_hData) {
            m_pidInUse = pid;
            break;
        }
    }
    const Handle notifyHandle = notify();
    m_log.log("m_hCmd=0x%x, m_hData=0x%x, m_hNotify=0x%x", m_hCmd ? m_hCmd->handleId() : 0,
              m_hData ? m_hData->handleId() : 0, notifyHandle ? notifyHandle->handleId() : 0);
    if (!m_hCmd || !m_hData) {
        clearHandle();
        m_pidInUse = 0;
        return 0;
    }
    if (psdConfigured()) {
        bool read = false;
        // There are at most three tries, each after 100 ms; a read error retries, while a
        // completed read decides on its own.
        for (int attempt = 0; attempt < 3 && !read; ++attempt) {
            m_sleeper.pause(100);
            std::uint8_t device[4] = {};
            const int error = getPsd(device);
            if (error != 0) {
                m_log.log("FindDev: GetPsd, err=0x%x", unsigned(error));
                continue;
            }
            read = true;
            if (std::memcmp(device, m_psd.data(), 4) != 0) {
                m_log.log("Psd unmatched: dev=%02x,%02x,%02x,%02x, cfg=%02x,%02x,%02x,%02x", device[0], device[1],
                          device[2], device[3], m_psd[0], m_psd[1], m_psd[2], m_psd[3]);
                clearHandle();
                m_pidInUse = 0;
                return -1;
            }
        }
        if (!read)
            return -3; // the handles stay open
    }
    m_log.log("FindHIDDevice OK");
    return 1;
}

void CDrv5173::dump(const std::uint8_t *data, int count, int perLine)
{
    HexDump::plain(m_log, data, count, perLine);
}

// m_plugOut is reset on every exchange and set only when the final error is kNotConnected; testLed
// reads it to decide whether to find the device again.
int CDrv5173::exchange(const char *name, const std::function<int()> &once)
{
    m_plugOut = 0;
    const int error = devlib::RetryLoop(m_sleeper, kTries, kRetryPause).run(once);
    if (error == 0)
        return 0;
    m_log.log("%s err=%d", name, error);
    if (error == hid_error::kNotConnected)
        m_plugOut = 1;
    return error;
}

int CDrv5173::sendCmd(const Command &c)
{
    if (!m_hCmd)
        return hid_error::kNotOpen;
    if (m_log.level() == 4)
        m_log.log("SendCmd: %02x,%02x,%02x,%02x,%02x", c[0], c[1], c[2], c[3], c[4]);
    // Report ID 5, the five command bytes, then two zero bytes, for 8 in all.
    const std::uint8_t report[kCommandLength] = {kCommandReport, c[0], c[1], c[2], c[3], c[4], 0, 0};
    return exchange("SendCmd", [&] { return m_hCmd->setFeature(report, sizeof report); });
}

int CDrv5173::getCmd(Reply &reply)
{
    if (!m_hCmd)
        return hid_error::kNotOpen;
    std::uint8_t report[kCommandLength];
    const int error = exchange("GetCmd", [&] {
        std::memset(report, 0, sizeof report);
        report[0] = kCommandReport;
        std::size_t received = 0;
        int e = m_hCmd->getFeature(report, sizeof report, &received);
        // The device must return the report ID plus every reply byte, or the try counts as short
        // and is retried.
        if (e == 0 && received < 1 + reply.size())
            e = hid_error::kShort;
        if (e == 0 && report[0] != kCommandReport)
            e = hid_error::kWrongReport;
        return e;
    });
    if (error != 0)
        return error;
    // The reply starts after the report ID byte.
    std::copy(report + 1, report + 1 + reply.size(), reply.begin());
    if (m_log.level() == 4)
        m_log.log("GetCmd %x %x %x %x %x", report[0], reply[0], reply[1], reply[2], reply[3]);
    return 0;
}

int CDrv5173::sendData(const std::uint8_t *report)
{
    if (!m_hData)
        return hid_error::kNotOpen;
    return exchange("SendData", [&] { return m_hData->setFeature(report, kDataLength); });
}

int CDrv5173::getData(std::uint8_t *generalData)
{
    if (!m_hData)
        return hid_error::kNotOpen;
    std::uint8_t report[kDataLength];
    // The receiver's own text for a failed read names SendData too.
    const int error = exchange("SendData", [&] {
        std::memset(report, 0, sizeof report);
        report[0] = kDataReport;
        std::size_t received = 0;
        int e = m_hData->getFeature(report, sizeof report, &received);
        // Fewer than 508 bytes would leave part of the copied range unfilled by the device.
        if (e == 0 && received < kReadDataEnd)
            e = hid_error::kShort;
        if (e == 0 && report[0] != kDataReport)
            e = hid_error::kWrongReport;
        return e;
    });
    if (error == 0)
        std::memcpy(generalData, report + kReadDataOffset, kReadDataEnd - kReadDataOffset);
    return error;
}

int CDrv5173::commandWithReply(const Command &command, Reply &reply)
{
    const int error = sendCmd(command);
    if (error != 0)
        return error;
    // The reply is read only after kReplyDelay; the device gets no request for it before then.
    m_sleeper.pause(kReplyDelay);
    return getCmd(reply);
}

int CDrv5173::getPsd(std::uint8_t psd[4])
{
    Reply reply{};
    const int error = commandWithReply({0x01, 0, 0, 0, 0}, reply);
    if (error == 0)
        std::memcpy(psd, reply.data(), 4);
    return error;
}

int CDrv5173::getProfile(int profile, std::uint8_t *generalData)
{
    // EINVAL is an errno value, returned through the same int as the hid_error codes.
    if (profile < 1 || profile > 3)
        return EINVAL;
    const int error = sendCmd({profileCommand(profile), 0, 0, 0, 0});
    if (error != 0)
        return error;
    m_sleeper.pause(kReplyDelay);
    return getData(generalData);
}

int CDrv5173::setProfile(int profile, const std::uint8_t *generalData, int length)
{
    if (profile < 1 || profile > 3)
        return EINVAL;
    // report[3] holds length truncated to a byte; the payload starts at byte 8, so length must
    // stay within 512 for the copy to fit the report.
    std::uint8_t report[kDataLength] = {kDataReport, profileCommand(profile), 0, std::uint8_t(length)};
    std::memcpy(report + 1 + kPacketHeader, generalData, std::size_t(length));
    return sendData(report);
}

int CDrv5173::setMatrix(const std::uint32_t *keys)
{
    // Entries are packed low byte first (0x00000020 becomes 20 00 00 00), and the 0xA5 check byte
    // goes right after the last entry.
    std::uint8_t report[kDataLength] = {kDataReport, kMatrixPacket, 0, kMatrixEntries * 4};
    std::uint8_t *payload = report + 1 + kPacketHeader;
    for (int i = 0; i < kMatrixEntries; ++i)
        for (int b = 0; b < 4; ++b)
            payload[4 * i + b] = std::uint8_t(keys[i] >> (8 * b));
    payload[kMatrixEntries * 4] = kMatrixCheck;
    m_log.log("SetMatrix[Pro%d]:", 1);
    // Only the first 96 payload bytes are logged.
    dump(payload, 96, 32);
    return sendData(report);
}

int CDrv5173::setMacro(int id, const std::uint8_t *buffer)
{
    if (id < 1 || id > kMacroBufferCount) {
        m_log.log("SetMacro: parameter err");
        return EINVAL;
    }
    m_log.log("SetMacro Buffer[%d]:", id);
    dump(buffer, 64, 16);
    // [0x30, 0x02, 0 x 5, id, 510 bytes]: the buffer fills the packet to
    // its last byte and no further.
    std::uint8_t report[kDataLength] = {kDataReport, kMacroPacket, 0x02, 0, 0, 0, 0, 0, std::uint8_t(id)};
    static_assert(9 + kMacroBufferSize + 1 == kDataLength, "macro packet layout");
    std::memcpy(report + 9, buffer, kMacroBufferSize);
    return sendData(report);
}

// Rewrites the caller's keys array in place: type 0x22 entries become consumer-key values, then
// each 0x70 entry sends its macro buffer, then the matrix is sent. Returns 0 or -1. The private
// helpers it calls take no lock.
std::int32_t CDrv5173::setKeyMatrix(std::uint32_t *keys, std::uint8_t *macros)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    if (!keys || !macros) {
        m_log.log("SetKeyMatrix: param=0");
        return -1;
    }
    m_log.log("SetKeyMatrix--------");
    for (int i = 0; i < kMatrixEntries; ++i) {
        if ((keys[i] & 0xFF) != 0x22)
            continue;
        const std::int64_t value = KeyMatrixCodes::consumerKeyValue(devlib::MediaCodes::consumerUsage((keys[i] >> 8) & 0xFF));
        if (value < 0)
            return -1; // the entries already replaced stay replaced
        keys[i] = std::uint32_t(value);
    }
    // Only the first 12 entries are logged.
    for (int i = 0; i < 12; ++i)
        m_log.log("pMatrix[%d] = 0x%08x", i, keys[i]);
    for (int i = 0; i < kMatrixEntries; ++i) {
        if ((keys[i] & 0xFF) != 0x70)
            continue;
        const int id = int((keys[i] >> 8) & 0xFF);
        // A bad id is logged and skipped; the entry itself still goes into the matrix unchanged.
        if (id < 1 || id > kMacroBufferCount) {
            m_log.log("Wrong macro buffer id, %d", id);
            continue;
        }
        // The macro buffers lie back to back: id 3 starts 2 * kMacroBufferSize bytes in.
        const std::uint8_t *buffer = macros + std::size_t(id - 1) * kMacroBufferSize;
        m_log.log("Macro_Data[%d]:", id);
        dump(buffer, 64, 16);
        m_sleeper.pause(50);
        const int error = setMacro(id, buffer);
        if (error != 0) {
            m_log.log("SetMacro, err=0x%x", unsigned(error));
            return -1;
        }
    }
    m_sleeper.pause(50);
    m_log.log("Matrix_Data:");
    // This copy serves only the log; setMatrix packs the entries again itself.
    std::uint8_t bytes[kMatrixEntries * 4];
    for (int i = 0; i < kMatrixEntries; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = std::uint8_t(keys[i] >> (8 * b));
    dump(bytes, sizeof bytes, 16);
    const int error = setMatrix(keys);
    if (error != 0) {
        m_log.log("SetMatrix, err=0x%x", unsigned(error));
        return -1;
    }
    return 0;
}

std::int32_t CDrv5173::setConfig(const ravelink::MouseConfig *config)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    m_log.log("SetConfig----------");
    // A null config counts as success and leaves the device untouched.
    if (!config)
        return 1;
    m_sleeper.pause(50);
    std::uint8_t data[1024] = {};
    // Read-modify-write: only the DPI and light fields packed below change, and the rest of
    // profile 1 is written back as read.
    int error = getProfile(1, data);
    if (error != 0) {
        m_log.log("Get general data, err=0x%x", unsigned(error));
        return -1;
    }
    m_log.log("General(Load):-------------");
    dump(data, kGeneralDataWritten, 10);
    GeneralData::packDpiStages(data, *config);
    GeneralData::packLightModes(data, *config);
    m_log.log("General(Save):-------------");
    dump(data, kGeneralDataWritten, 10);
    m_sleeper.pause(50);
    error = setProfile(1, data, kGeneralDataWritten);
    if (error != 0) {
        m_log.log("SetProfile, err=0x%x", unsigned(error));
        return -1;
    }
    return 1;
}

std::int32_t CDrv5173::isDeviceOnline(std::int32_t *online)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    if (!online)
        return 0;
    // Only pidB is queried; otherwise 1 is returned and *online is left as the caller set it.
    if (!m_hCmd || m_pidInUse != m_pidB)
        return 1;
    Reply reply{};
    if (commandWithReply({0x80, 0, 0, 0, 0}, reply) != 0)
        return 0;
    *online = reply[0] == 1 && reply[1] == 1 ? 1 : 0;
    return 1;
}

std::int32_t CDrv5173::getPower(std::int32_t *level, std::int32_t *charging)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    if (!level || !charging)
        return 0;
    Reply reply{};
    if (commandWithReply({0x90, 0, 0, 0, 0}, reply) != 0)
        return 0;
    // A reply of 0x10 means charging and 0x11 means not; any other byte returns 0 and leaves both
    // outputs unwritten.
    if (reply[0] != 0x10 && reply[0] != 0x11)
        return 0;
    *charging = reply[0] == 0x10 ? 1 : 0;
    *level = reply[1];
    return 1;
}

int CDrv5173::profileForTest() const
{
    // With pidB in use, profile 2 is used; in every other case, including no device, profile 1.
    return m_pidInUse == m_pidB ? 2 : 1;
}

// Takes no lock and does not check colour; testLed holds m_opLock and has already checked that
// colour is 0 to 4.
bool CDrv5173::testLedWorker(int colour)
{
    const int profile = profileForTest();
    m_log.log("TestLED: nProIndex=%d", profile);
    std::uint8_t data[1024] = {};
    int error = getProfile(profile, data);
    if (error != 0) {
        m_log.log("Get general data, err=0x%x", unsigned(error));
        return false;
    }
    m_log.log("General(Load):---------");
    dump(data, kGeneralDataWritten, 10);
    data[0] = 0x64;
    data[61] = 2;
    // The low nibble of byte 64 is kept and its high nibble set to 4; the colour goes into bytes
    // 65 to 67.
    data[64] = std::uint8_t((data[64] & 0x0F) | 0x40);
    putColour(data + 65, kTestColours[colour]);
    m_log.log("General(Save):---------");
    dump(data, kGeneralDataWritten, 10);
    m_sleeper.pause(30);
    error = setProfile(profile, data, kGeneralDataWritten);
    if (error != 0) {
        m_log.log("SetProfile, err=0x%x", unsigned(error));
        return false;
    }
    return true;
}

bool CDrv5173::testLed(int colour)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    if (colour < 0 || colour > 4)
        return false;
    // A retry happens only after an unplug: findDev runs up to kFindDevTries times, 200 ms apart.
    // -1 ends the test, while 0 or -3 try again. Example: the worker fails with kNotConnected,
    // findDev returns 1 on its second try, and cycle 1 runs the worker again.
    for (int cycle = 0;; ++cycle) {
        if (testLedWorker(colour)) {
            m_log.log("TestLED OK");
            return true;
        }
        m_log.log("TestLED, SetConfig Failed. m_hCmd=0x%x, m_bPlugOut=%d", m_hCmd ? m_hCmd->handleId() : 0,
                  m_plugOut);
        // At most kTestLedRetryCycles + 1 runs of the worker.
        if (m_plugOut != 1 || cycle >= kTestLedRetryCycles)
            return false;
        m_sleeper.pause(50);
        bool found = false;
        for (int attempt = 0; attempt < kFindDevTries && !found; ++attempt) {
            if (attempt > 0)
                m_sleeper.pause(200);
            const std::int32_t result = findDev();
            if (result == -1)
                return false;
            found = result == 1;
        }
        if (!found)
            return false;
        m_log.log("TestLED try again");
    }
}

bool CDrv5173::resetLed(int mode)
{
    std::lock_guard<std::mutex> lock(m_opLock);
    const int profile = profileForTest();
    m_log.log("ResetLED: nProIndex=%d", profile);
    std::uint8_t data[1024] = {};
    int error = getProfile(profile, data);
    if (error != 0) {
        m_log.log("Get general data, err=0x%x", unsigned(error));
        return false;
    }
    data[64] = std::uint8_t((data[64] & 0x0F) | 0x40);
    putColour(data + 65, 0x0000FF); // FF 00 00
    data[0] = 0x64;
    // mode is stored truncated to a byte; unlike testLed, there is no range check and no retry.
    data[61] = std::uint8_t(mode);
    m_sleeper.pause(30);
    error = setProfile(profile, data, kGeneralDataWritten);
    if (error != 0) {
        m_log.log("SetProfile, err=0x%x", unsigned(error));
        return false;
    }
    return true;
}

} // namespace ravelink_lib

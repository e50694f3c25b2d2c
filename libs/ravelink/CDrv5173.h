#pragma once
#include "client/devices/DeviceLibraryApi.h"
#include "libs/devlib_common/DebugLog.h"
#include "libs/devlib_common/HidFinder.h"
#include "libs/ravelink/ServiceThread.h"
#include "platform/Sleeper.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ravelink_lib {

// The receiver protocol behind the Ravelink exports: the receiver's three
// vendor interfaces (command: feature report 5 of 8 bytes; data: feature
// report 8 of 520 bytes; notify: input report 7 of 8 bytes), the general
// data of a profile, the key matrix and macro buffers, battery and link
// state, test colours, and the service thread that turns notify reports
// into the device report message. It logs itself as "CDrv24G".
//
// Results are those of the exports. Every report exchange makes 3 tries
// 200 ms apart; a final failure is logged with its error code (errno
// values; ENODEV, the device gone, also sets the plug-out flag) and fails
// the operation. An interface that is not open fails without I/O.
//
// Threads: each operation holds one lock from its start to its end (a
// command with its reply, a read-modify-write of the general data, the
// macro writes and the matrix), so operations from several threads never
// interleave. The service thread only takes the notify handle, under a
// lock of its own. Handles are shared: one that is closed while the
// service thread reads it closes when that read ends.
class CDrv5173
{
public:
    static constexpr int kReplyDelay = 50;
    static constexpr int kRetryPause = 200;
    static constexpr int kTries = 3;
    static constexpr int kGeneralDataWritten = 146;
    static constexpr int kGeneralDataRead = 500;
    static constexpr int kMatrixEntries = 20;
    static constexpr int kFindDevTries = 10;
    static constexpr int kTestLedRetryCycles = 1;

    CDrv5173(devlib::HidBackend &hid, devlib::DebugLog &log, Sleeper &sleeper, MessagePoster &poster);
    // Closes the interfaces and stops (joins) the service thread.
    virtual ~CDrv5173();
    CDrv5173(const CDrv5173 &) = delete;
    CDrv5173 &operator=(const CDrv5173 &) = delete;

    void setHardwareInfo(std::uint16_t vid, std::uint16_t pidA, std::uint16_t pidB, std::int32_t extra,
                         const std::uint8_t *psd);
    // Starts the service thread when none runs (its target is this window),
    // then looks for the receiver: 1 found, 0 not, -1 device code
    // mismatch, -3 device code query failed.
    std::int32_t initDevice(std::uintptr_t window);
    // Closes the interfaces and stops the service thread; always 1.
    std::int32_t unInitDevice();
    // 0 written; -1 a write failed, a media code outside the table, or a
    // null pointer (nothing written).
    std::int32_t setKeyMatrix(std::uint32_t *keys, std::uint8_t *macros);
    // 1 written (also for a null record); -1 failed.
    std::int32_t setConfig(const ravelink::MouseConfig *config);
    // 1 answered (or nothing to ask: no command interface, or not the
    // second product id); 0 failed or a null pointer.
    std::int32_t isDeviceOnline(std::int32_t *online);
    // 1 answered; 0 failed, another state byte, or a null pointer.
    std::int32_t getPower(std::int32_t *level, std::int32_t *charging);
    // Colour 0..4 (black, blue, green, red, white); any other: false, no I/O.
    bool testLed(int colour);
    bool resetLed(int mode);

    // What tests look at.
    bool serviceRunning() const { return m_service.running(); }
    int serviceStarts() const { return m_service.starts(); }
    std::uint16_t pidInUse() const { return m_pidInUse; }
    bool plugOut() const { return m_plugOut != 0; }

private:
    using Handle = std::shared_ptr<devlib::HidDevice>;
    using Command = std::array<std::uint8_t, 5>;
    using Reply = std::array<std::uint8_t, 5>;

    std::int32_t findDev();
    void clearHandle();
    void setNotify(Handle notify);
    Handle notify() const;
    bool psdConfigured() const;

    int exchange(const char *name, const std::function<int()> &once);
    int sendCmd(const Command &command);
    int getCmd(Reply &reply);
    int sendData(const std::uint8_t *report);
    int getData(std::uint8_t *generalData);
    int commandWithReply(const Command &command, Reply &reply);
    int getPsd(std::uint8_t psd[4]);
    int getProfile(int profile, std::uint8_t *generalData);
    int setProfile(int profile, const std::uint8_t *generalData, int length);
    int setMatrix(const std::uint32_t *keys);
    int setMacro(int id, const std::uint8_t *buffer);
    bool testLedWorker(int colour);
    int profileForTest() const;
    void dump(const std::uint8_t *data, int count, int perLine);

    devlib::HidFinder m_finder;
    devlib::DebugLog &m_log;
    Sleeper &m_sleeper;

    mutable std::mutex m_opLock;
    mutable std::mutex m_notifyLock;
    Handle m_hCmd;
    Handle m_hData;
    Handle m_hNotify;
    std::uint16_t m_vid = 0x258A;
    std::uint16_t m_pidA = 0x002E;
    std::uint16_t m_pidB = 0x002F;
    std::array<std::uint8_t, 4> m_psd{};
    std::int32_t m_extra = 0x3050;
    std::uint16_t m_pidInUse = 0;
    int m_plugOut = 0;

    ServiceThread m_service; // last: stopped before the handles go
};

} // namespace ravelink_lib

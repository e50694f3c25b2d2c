#pragma once
#include "libs/devlib_common/DebugLog.h"
#include "libs/devlib_common/HidFinder.h"
#include "platform/Sleeper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace keyvarn_lib {

// The keyboard protocol behind the Keyvarn exports: the keyboard's command
// interface (feature report 5, length 6) and data interface (feature
// report 6, 1,032 bytes), and read-modify-write of its memory areas:
// profile (op 03, address B6, 136 bytes), LED colour table (08, B8, 420),
// LED matrix (09, BC and C0, 2 x 1,024), key matrix (04, D4, 1,024) and the
// write-only macro memory (05, DC..E8, 4 x 1,024). Logs itself as
// "CDrv742RGB".
//
// An area is read with the command [5, op | 0x80, address, 0 x 4], a 20 ms
// pause and a data read whose reply must echo op | 0x80; it is written as
// [6, op, address, 0, 0x40 (0 for the profile), 0, 0, 0, content]. Every
// report exchange makes 3 tries 100 ms apart; a final failure is logged
// with its error code (errno values); ENODEV (the device gone) also closes
// both handles and sets the plug-out flag. Results are 1 done, 0 failed.
//
// Threads: each operation holds one lock from start to end, so a
// read-modify-write of an area never interleaves with another call.
class CDrv742RGB
{
public:
    static constexpr int kRetryPause = 100;
    static constexpr int kTries = 3;
    static constexpr int kProfileSize = 136;
    static constexpr int kColourTableSize = 420;
    static constexpr int kLedMatrixSize = 2048;
    static constexpr int kKeyMatrixSize = 1024;
    static constexpr int kMacroSize = 4096;
    static constexpr int kLightingModes = 20;
    static constexpr int kLayers = 5;
    static constexpr int kPlaneSize = 126;
    static constexpr int kKeyEntries = 132;
    static constexpr int kRedirectLimit = 124; // 528 + 4 x 124 is the matrix's end

    CDrv742RGB(devlib::HidBackend &hid, devlib::DebugLog &log, Sleeper &sleeper);
    virtual ~CDrv742RGB();
    CDrv742RGB(const CDrv742RGB &) = delete;
    CDrv742RGB &operator=(const CDrv742RGB &) = delete;

    void setHardwareInfo(std::uint16_t vid, std::uint16_t pid);
    // 1 when both interfaces were found and opened, else 0.
    std::int32_t initDevice(std::uintptr_t window);
    void unInitDevice();
    // Mode 0..19 (any other: 0, no I/O).
    std::int32_t setLed(int mode, int low, int high, int flag, std::uint32_t colour);
    // Layer 0..4 (any other: 0, no I/O); planes of 126 bytes, none null.
    std::int32_t setKeyColor(int layer, const std::uint8_t *r, const std::uint8_t *g, const std::uint8_t *b);
    // Byte count 528..1024. Entries the keyboard cannot take (a redirect
    // past the matrix, a mouse button above 4) are left as they are.
    std::int32_t setKey(const std::uint32_t *keys, int bytes);
    // Size must be 4096.
    std::int32_t setMacro(const std::uint8_t *block, int size);
    std::int32_t setPassword(const std::uint32_t *value);

    bool plugOut() const { return m_plugOut != 0; }
    bool isOpen() const;

private:
    using Handle = std::shared_ptr<devlib::HidDevice>;

    std::int32_t findDev();
    void clearHandle();
    int exchange(const char *name, const std::function<int()> &once);
    int sendCommand(std::uint8_t reportId, const std::uint8_t *data, std::size_t length, Handle handle);
    int readArea(int op, int address, std::uint8_t *content, int size);
    int writeArea(int op, int address, const std::uint8_t *content, int size, std::uint8_t flag);
    int getProfile(std::uint8_t *profile);
    int setProfile(const std::uint8_t *profile);
    int getLedMatrix(std::uint8_t *matrix);
    int setLedMatrix(const std::uint8_t *matrix);
    void dumpLedMatrix(const std::uint8_t *matrix);

    devlib::HidFinder m_finder;
    devlib::DebugLog &m_log;
    Sleeper &m_sleeper;

    mutable std::mutex m_opLock;
    Handle m_hDevice;
    Handle m_hCmd;
    std::uint16_t m_vid = 0;
    std::uint16_t m_pid = 0;
    std::uintptr_t m_window = 0; // kept, not used
    int m_plugOut = 0;
};

} // namespace keyvarn_lib

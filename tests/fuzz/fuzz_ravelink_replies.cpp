// The receiver library's replies: whatever the receiver answers on its
// command and data interfaces (any byte count up to the report's length,
// any bytes, any report id, any error code), the library reads nothing
// beyond what came and
//  - accepts a device code, a battery state or a link state only from a
//    whole command reply (report 5, at least 6 bytes), and reports exactly
//    what that reply says;
//  - writes a profile's general data back (the test and reset colours) only
//    after a whole data reply (report 8, at least 508 bytes), changing only
//    the bytes the operation sets; otherwise it fails without writing.
// The first input byte picks the operation and the second its argument;
// the rest are the replies, one per read.
#include "libs/devlib_common/hid/HidBackend.h"
#include "libs/devlib_common/hid/HidDevice.h"
#include "libs/ravelink/CDrv5173.h"
#include "libs/ravelink/MessagePoster.h"
#include "platform/Sleeper.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Sleepers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint8_t kCommandReport = 5;
constexpr std::uint8_t kDataReport = 8;
constexpr std::size_t kCommandReplyLength = 6; // report id and the 5 reply bytes
constexpr std::size_t kDataReplyLength = 508;  // the general data end at byte 507
constexpr int kCommandFeature = 8;
constexpr int kDataFeature = 520;
constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPidA = 0x5678;
constexpr std::uint16_t kPidB = 0x5679;

// Replies cut from the fuzz input, one per read.
struct Script
{
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

class ScriptedInterface : public devlib::HidDevice
{
public:
    ScriptedInterface(int featureLength, std::uint8_t reportId, std::size_t wholeLength, Script &script)
        : m_reportId(reportId), m_wholeLength(wholeLength), m_script(script)
    {
        m_caps.usagePage = 0xFF00;
        m_caps.usage = 1;
        m_caps.featureLength = featureLength;
    }
    int handleId() const override { return m_caps.featureLength; }
    const devlib::HidCaps &caps() const override { return m_caps; }
    int setFeature(const std::uint8_t *report, std::size_t length) override
    {
        FUZZ_CHECK(length <= std::size_t(m_caps.featureLength));
        writes.emplace_back(report, report + length);
        return 0;
    }
    int getFeature(std::uint8_t *report, std::size_t length, std::size_t *received) override
    {
        FUZZ_CHECK(length <= std::size_t(m_caps.featureLength));
        const std::uint8_t kind = m_script.byte();
        int error = 0;
        std::size_t count = length;
        if (kind % 5 == 1)
            error = (kind & 8) ? ENODEV : EIO;
        else if (kind % 5 == 2)
            count = (std::size_t(m_script.byte()) << 8 | m_script.byte()) % (length + 1);
        std::vector<std::uint8_t> reply(length, 0);
        reply[0] = (kind % 5 == 3) ? m_script.byte() : m_reportId;
        for (std::size_t i = 1; i < length && m_script.at < m_script.size; ++i)
            reply[i] = m_script.byte();
        // Only what the receiver sent is there to read.
        std::memcpy(report, reply.data(), error ? 0 : count);
        *received = error ? 0 : count;
        lastReply = reply;
        lastWhole = error == 0 && count >= m_wholeLength && reply[0] == m_reportId;
        ++reads;
        return error;
    }
    int readInput(std::uint8_t *, std::size_t, std::size_t *, const devlib::WakeEvent &) override
    {
        return devlib::hid_error::kNotConnected;
    }

    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<std::uint8_t> lastReply;
    bool lastWhole = false;
    int reads = 0;

private:
    devlib::HidCaps m_caps;
    const std::uint8_t m_reportId;
    const std::size_t m_wholeLength;
    Script &m_script;
};

// The receiver's command and data interfaces under one product id (no
// notify interface: the service thread then only waits).
class ScriptedBackend : public devlib::HidBackend
{
public:
    ScriptedBackend(std::uint16_t pid, Script &script)
        : command(std::make_shared<ScriptedInterface>(kCommandFeature, kCommandReport, kCommandReplyLength, script)),
          data(std::make_shared<ScriptedInterface>(kDataFeature, kDataReport, kDataReplyLength, script)),
          m_pid(pid)
    {
    }
    std::vector<devlib::HidInterfaceInfo> enumerate() override
    {
        return {info(*command, "00"), info(*data, "01")};
    }
    std::shared_ptr<devlib::HidDevice> open(const devlib::HidInterfaceInfo &which, int *) override
    {
        if (which.caps == command->caps())
            return command;
        return data;
    }

    std::shared_ptr<ScriptedInterface> command;
    std::shared_ptr<ScriptedInterface> data;

private:
    devlib::HidInterfaceInfo info(const ScriptedInterface &device, const char *mi) const
    {
        char path[64];
        std::snprintf(path, sizeof path, "hid#VID_%04X&PID_%04X&MI_%s", kVid, m_pid, mi);
        return {path, device.caps()};
    }
    const std::uint16_t m_pid;
};

class NoMessages : public ravelink_lib::MessagePoster
{
public:
    void post(std::uintptr_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
};

// A general-data write: report 8, the profile's command, the length 146 and
// the read bytes but those in `changed` (offsets into the general data).
void checkGeneralDataWrite(const std::vector<std::uint8_t> &report, const std::vector<std::uint8_t> &read,
                           int profile, std::initializer_list<int> changed)
{
    FUZZ_CHECK(report.size() == std::size_t(kDataFeature));
    FUZZ_CHECK(report[0] == kDataReport);
    FUZZ_CHECK(report[1] == std::uint8_t(profile << 4 | 1));
    FUZZ_CHECK(report[3] == ravelink_lib::CDrv5173::kGeneralDataWritten);
    for (int k = 0; k < ravelink_lib::CDrv5173::kGeneralDataWritten; ++k) {
        if (std::find(changed.begin(), changed.end(), k) == changed.end())
            FUZZ_CHECK(report[std::size_t(8 + k)] == read[std::size_t(8 + k)]);
    }
    FUZZ_CHECK(report[8 + 0] == 0x64);
    FUZZ_CHECK(report[8 + 64] == ((read[8 + 64] & 0x0F) | 0x40));
}

// Reads of the data interface that a general-data write follows: the last
// one before it must have been whole.
void checkColourRun(ScriptedBackend &backend, bool result, int profile, std::initializer_list<int> changed)
{
    auto &data = *backend.data;
    FUZZ_CHECK(result == !data.writes.empty());
    if (!data.writes.empty()) {
        FUZZ_CHECK(data.lastWhole);
        checkGeneralDataWrite(data.writes.back(), data.lastReply, profile, changed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return 0;
    const int operation = data[0] % 6;
    const std::uint8_t argument = data[1];
    const std::uint16_t pid = (data[0] & 0x80) ? kPidB : kPidA;
    std::uint8_t psd[4];
    std::memcpy(psd, data + 2, 4);
    Script script{data + 6, size - 6};
    ScriptedBackend backend(pid, script);
    devlib::DebugLog log;
    NoPause sleeper;
    NoMessages poster;
    ravelink_lib::CDrv5173 receiver(backend, log, sleeper, poster);

    // Operation 0 checks the device code; the others find the receiver
    // without one.
    const std::uint8_t noPsd[4] = {};
    receiver.setHardwareInfo(kVid, kPidA, kPidB, 0, operation == 0 ? psd : noPsd);
    const std::int32_t found = receiver.initDevice(1);
    auto &command = *backend.command;
    if (operation == 0) {
        const bool configured = std::memcmp(psd, noPsd, 4) != 0;
        if (!configured) {
            FUZZ_CHECK(found == 1 && command.reads == 0);
        } else if (found == 1) {
            FUZZ_CHECK(command.lastWhole);
            FUZZ_CHECK(std::memcmp(command.lastReply.data() + 1, psd, 4) == 0);
        } else if (found == -1) {
            FUZZ_CHECK(command.lastWhole);
            FUZZ_CHECK(std::memcmp(command.lastReply.data() + 1, psd, 4) != 0);
        } else {
            FUZZ_CHECK(found == -3);
            FUZZ_CHECK(!command.lastWhole);
        }
        return 0;
    }
    FUZZ_CHECK(found == 1);
    FUZZ_CHECK(receiver.pidInUse() == pid);

    switch (operation) {
    case 1: {
        std::int32_t level = -7;
        std::int32_t charging = -7;
        const std::int32_t result = receiver.getPower(&level, &charging);
        const auto &r = command.lastReply;
        const bool good = command.lastWhole && (r[1] == 0x10 || r[1] == 0x11);
        FUZZ_CHECK(result == (good ? 1 : 0));
        if (good) {
            FUZZ_CHECK(level == r[2]);
            FUZZ_CHECK(charging == (r[1] == 0x10 ? 1 : 0));
        }
        break;
    }
    case 2: {
        std::int32_t online = -7;
        const std::int32_t result = receiver.isDeviceOnline(&online);
        if (pid != kPidB) {
            FUZZ_CHECK(result == 1 && online == -7 && command.reads == 0);
            break;
        }
        const auto &r = command.lastReply;
        FUZZ_CHECK(result == (command.lastWhole ? 1 : 0));
        if (command.lastWhole)
            FUZZ_CHECK(online == (r[1] == 1 && r[2] == 1 ? 1 : 0));
        break;
    }
    case 3: {
        const int colour = argument % 6; // 5: refused without I/O
        const bool result = receiver.testLed(colour);
        if (colour == 5) {
            FUZZ_CHECK(!result && backend.data->reads == 0);
            break;
        }
        checkColourRun(backend, result, pid == kPidB ? 2 : 1, {0, 61, 64, 65, 66, 67});
        if (result)
            FUZZ_CHECK(backend.data->writes.back()[8 + 61] == 2);
        break;
    }
    case 4: {
        const bool result = receiver.resetLed(argument);
        checkColourRun(backend, result, pid == kPidB ? 2 : 1, {0, 61, 64, 65, 66, 67});
        if (result) {
            const auto &w = backend.data->writes.back();
            FUZZ_CHECK(w[8 + 61] == argument);
            FUZZ_CHECK(w[8 + 65] == 0xFF && w[8 + 66] == 0 && w[8 + 67] == 0);
        }
        break;
    }
    default: {
        // A zeroed configuration (no stages, light mode 0) changes only
        // bytes 0 to 20 (rate, stages), the stage colours (45 to 68, with
        // the mode at 61) and the mode marks 144 and 145.
        ravelink::MouseConfig config{};
        const std::int32_t result = receiver.setConfig(&config);
        auto &d = *backend.data;
        FUZZ_CHECK(result == (d.writes.empty() ? -1 : 1));
        if (!d.writes.empty()) {
            FUZZ_CHECK(d.lastWhole);
            const auto &w = d.writes.back();
            FUZZ_CHECK(w[1] == 0x11 && w[3] == ravelink_lib::CDrv5173::kGeneralDataWritten);
            for (int k = 21; k < ravelink_lib::CDrv5173::kGeneralDataWritten; ++k) {
                if (k < 45 || (k >= 69 && k < 144))
                    FUZZ_CHECK(w[std::size_t(8 + k)] == d.lastReply[std::size_t(8 + k)]);
            }
        }
        break;
    }
    }
    return 0;
}

// The keyboard library's replies: a read-modify-write (SetLED) reads the
// profile area through the data interface, and whatever the keyboard
// answers (any byte count up to the report's length, any bytes, any error
// code) the library reads nothing beyond what came, and writes the area back
// only when the last reply was whole, of the data report and echoed the
// read's op, changing only the bytes of the chosen mode; otherwise it fails
// without writing it.
#include "libs/devlib_common/hid/HidBackend.h"
#include "libs/devlib_common/hid/HidDevice.h"
#include "libs/keyvarn/CDrv742RGB.h"
#include "platform/Sleeper.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Sleepers.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint8_t kDataReport = 6;
constexpr std::size_t kProfileReplyLength = 8 + keyvarn_lib::CDrv742RGB::kProfileSize;

// Replies cut from the fuzz input, one per read.
struct Script
{
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

class ScriptedDevice : public devlib::HidDevice
{
public:
    ScriptedDevice(int featureLength, Script &script) : m_script(script)
    {
        m_caps.usagePage = 0xFF00;
        m_caps.usage = 1;
        m_caps.featureLength = featureLength;
    }
    int handleId() const override { return m_caps.featureLength; }
    const devlib::HidCaps &caps() const override { return m_caps; }
    int setFeature(const std::uint8_t *report, std::size_t length) override
    {
        // Data reports fill the data interface's report exactly.
        if (m_caps.featureLength == 1032)
            FUZZ_CHECK(length == 1032);
        if (report[0] == kDataReport && dataWrites++ == 0) {
            // The profile going back: the reply's bytes but those SetLED sets.
            FUZZ_CHECK(lastWhole);
            FUZZ_CHECK(report[1] == 0x03);
            for (int k = 0; k < keyvarn_lib::CDrv742RGB::kProfileSize; ++k) {
                if (k != 0 && k != 12 && k != 13 && k != 28 + 2 * mode && k != 29 + 2 * mode)
                    FUZZ_CHECK(report[8 + k] == lastReply[std::size_t(8 + k)]);
            }
        }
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
        reply[0] = (kind % 5 == 3) ? m_script.byte() : kDataReport;
        if (length > 1)
            reply[1] = (kind % 5 == 4) ? m_script.byte() : std::uint8_t(0x03 | 0x80);
        for (std::size_t i = 2; i < length && m_script.at < m_script.size; ++i)
            reply[i] = m_script.byte();
        // Only what the keyboard sent is there to read.
        std::memcpy(report, reply.data(), error ? 0 : count);
        *received = error ? 0 : count;
        lastReply = reply;
        lastWhole = error == 0 && count >= kProfileReplyLength && reply[0] == kDataReport
            && reply[1] == std::uint8_t(0x83);
        return error;
    }
    int readInput(std::uint8_t *, std::size_t, std::size_t *, const devlib::WakeEvent &) override
    {
        return devlib::hid_error::kNotConnected;
    }

    int mode = 0;
    int dataWrites = 0;
    bool lastWhole = false;
    std::vector<std::uint8_t> lastReply;

private:
    devlib::HidCaps m_caps;
    Script &m_script;
};

class ScriptedBackend : public devlib::HidBackend
{
public:
    explicit ScriptedBackend(Script &script)
        : data(std::make_shared<ScriptedDevice>(1032, script)),
          command(std::make_shared<ScriptedDevice>(6, script))
    {
    }
    std::vector<devlib::HidInterfaceInfo> enumerate() override
    {
        return {info(*data, "00"), info(*command, "01")};
    }
    std::shared_ptr<devlib::HidDevice> open(const devlib::HidInterfaceInfo &which, int *) override
    {
        if (which.caps == data->caps())
            return data;
        return command;
    }

    std::shared_ptr<ScriptedDevice> data;
    std::shared_ptr<ScriptedDevice> command;

private:
    static devlib::HidInterfaceInfo info(const ScriptedDevice &device, const char *mi)
    {
        return {std::string("hid#VID_1234&PID_5678&MI_") + mi, device.caps()};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    Script script{data + 2, size - 2};
    ScriptedBackend backend(script);
    devlib::DebugLog log;
    NoPause sleeper;
    keyvarn_lib::CDrv742RGB keyboard(backend, log, sleeper);
    keyboard.setHardwareInfo(0x1234, 0x5678);
    FUZZ_CHECK(keyboard.initDevice(0) == 1);

    const int mode = data[0] % keyvarn_lib::CDrv742RGB::kLightingModes;
    backend.data->mode = mode;
    const std::int32_t result = keyboard.setLed(mode, data[1] & 3, data[1] >> 2 & 3, data[1] & 0x10, 0x00FF8000u | data[1]);
    FUZZ_CHECK(result == 0 || result == 1);
    if (backend.data->dataWrites == 0)
        FUZZ_CHECK(result == 0);
    return 0;
}

#pragma once
#include "libs/devlib_common/hid/HidBackend.h"
#include "sim/hid/SimFirmware.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hidsim {

// A fault that a simulated device plays on its next report exchanges.
struct SimFault
{
    enum class Exchange { SetFeature, GetFeature, ReadInput, Any };
    enum class Action {
        Fail,    // the exchange fails with `error`; the firmware sees nothing
        Short,   // a read returns only its first `length` bytes; a write transfers too few (EIO)
        Corrupt, // byte `index` of a read's reply becomes `value`
        Unplug,  // the device is gone: this and every later exchange fail with ENODEV
    };
    Exchange exchange = Exchange::Any;
    Action action = Action::Fail;
    std::string pathContains; // only exchanges on interfaces whose path holds this text
    int skip = 0;             // matching exchanges let through first
    int times = 1;            // matching exchanges it then hits
    int error = EIO;
    std::size_t length = 0;
    std::size_t index = 0;
    std::uint8_t value = 0;
};

// HID interfaces of simulated devices, each played by a firmware model.
//
// Devices are listed in the order they were plugged; each USB interface's
// report descriptor gives its collections (ReportDescriptor), named
// "sim/<name>#VID_xxxx&PID_xxxx&MI_xx[&COLxx]". Every report exchange is
// journalled (SimJournal). A handle stays bound to the device it was opened
// on: once that device is unplugged every exchange on it fails with ENODEV,
// also after a device of the same name is plugged again.
//
// Thread-safe: one lock serialises the exchanges and the firmware; a
// blocked input read waits outside it. Handles keep the backend's state
// alive, so they may outlive the backend.
class SimulatedHidBackend : public devlib::HidBackend
{
public:
    SimulatedHidBackend();
    ~SimulatedHidBackend() override;

    // The devices named by TAVRO_HID_SIM (comma-separated: "receiver",
    // "receiver-b", "keyboard"), read again at every enumeration (a changed
    // value plugs a fresh set); the journal file named by
    // TAVRO_HID_SIM_JOURNAL, read at every enumeration too.
    static std::unique_ptr<SimulatedHidBackend> fromEnvironment();
    // A firmware model by device name; null for an unknown name.
    static std::shared_ptr<SimFirmware> makeFirmware(const std::string &name);

    std::vector<devlib::HidInterfaceInfo> enumerate() override;
    std::shared_ptr<devlib::HidDevice> open(const devlib::HidInterfaceInfo &info, int *error) override;

    void plug(std::shared_ptr<SimFirmware> firmware);
    void unplug(const std::string &name);
    void inject(const std::string &name, const SimFault &fault);
    // Sends an input report from the device, as its firmware would.
    void sendInput(const std::string &name, int interfaceNumber, const Bytes &report);
    // Runs `f` on the named device's firmware under the lock (nothing when
    // no such device is plugged).
    void inspect(const std::string &name, const std::function<void(SimFirmware &)> &f);

    // Journal lines kept in memory (keepJournal), and the journal file.
    void keepJournal(bool keep);
    void setJournalFile(const std::string &path);
    std::vector<std::string> takeJournal();

    // Open handles, for tests of handle lifetime.
    long openHandles() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace hidsim

/*
 * Simulates HID devices behind the devlib backend interface. Each plugged firmware model becomes a
 * Device whose interfaces' report descriptors are split into Collections, and each Collection is
 * listed and opened by its own path. Every handle (SimHidDevice) shares the backend's State and
 * holds its Device, so one State mutex serialises enumeration, plugging, fault injection, firmware
 * calls and journalling, while readInput blocks on the collection's WakeEvent outside that mutex.
 * Before each firmware call, an exchange consults the device's injected faults. Reports the
 * firmware sends back after a feature write are queued as input on the matching collection. An
 * unplugged device is no longer listed or found by name, but open handles keep it alive and see it
 * as gone.
 */
#include "sim/hid/SimulatedHidBackend.h"

#include "libs/devlib_common/hid/ReportDescriptor.h"
#include "libs/devlib_common/hid/WakeEvent.h"
#include "sim/hid/KeyboardFirmware.h"
#include "sim/hid/ReceiverFirmware.h"
#include "sim/hid/SimJournal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <poll.h>

namespace hidsim {

using devlib::HidCaps;
using devlib::HidDevice;
using devlib::HidInterfaceInfo;
using devlib::WakeEvent;
namespace hid_error = devlib::hid_error;

namespace {

// Names the comma-separated device list that followEnvironment reads at each enumerate; only a
// backend made by fromEnvironment looks at it.
constexpr const char *kDevicesVariable = "TAVRO_HID_SIM";
// Read at every enumerate as well, and handed to the journal even when its value is empty.
constexpr const char *kJournalVariable = "TAVRO_HID_SIM_JOURNAL";

// One collection of an interface, the unit that a path names and a handle opens. The input queue
// and ready are changed only under the State lock, and ready is consumed when the last queued
// input is taken.
struct Collection
{
    int interfaceNumber;
    std::string path;
    devlib::HidCollection hid;
    std::deque<Bytes> inputs;
    WakeEvent ready; // signalled while inputs are queued or the device is gone
};

// Shared between State's list and every handle opened on it. plugged turns false once and never
// back, and the collections are built once in State::plug, so a handle's raw Collection pointer
// stays valid as long as it holds the Device.
struct Device
{
    std::shared_ptr<SimFirmware> firmware;
    bool plugged = true;
    std::vector<std::unique_ptr<Collection>> collections;
    std::vector<SimFault> faults;
};

// An unset variable reads as the empty text, the same as one that is set empty.
std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Splits on commas, trims blanks and tabs and drops empty names: " receiver, ,keyboard," gives
// receiver and keyboard, and an empty text gives no names. The loop runs while start <= size so
// that a name after the last comma is still taken.
std::vector<std::string> splitNames(const std::string &text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(start, end - start);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (!name.empty())
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

// Any in a fault matches every exchange; the exchange passed in here is always a specific one.
bool matches(SimFault::Exchange wanted, SimFault::Exchange exchange)
{
    return wanted == SimFault::Exchange::Any || wanted == exchange;
}

} // namespace

// The shared state of one backend and all its handles. Apart from fromEnvironment, which is set
// before the backend is handed out, every plain member is used only with lock held; handles counts
// SimHidDevice objects without it.
struct SimulatedHidBackend::State
{
    std::mutex lock;
    std::vector<std::shared_ptr<Device>> devices;
    SimJournal journal;
    std::atomic<long> handles{0};
    int nextHandle = 1;
    bool fromEnvironment = false;
    std::string environmentValue;

    // Builds one Collection per collection that ReportDescriptor finds in each interface's
    // descriptor, named by vendor, product and interface number. The COL suffix, counted from 1,
    // is added only when the interface has more than one collection: interface 2 with two
    // collections gives paths ending in MI_02&COL01 and MI_02&COL02. The new device goes to the
    // end of the list, so enumeration keeps plugging order.
    void plug(std::shared_ptr<SimFirmware> firmware)
    {
        auto device = std::make_shared<Device>();
        device->firmware = std::move(firmware);
        for (const SimInterface &interface : device->firmware->interfaces()) {
            const devlib::ReportDescriptor descriptor(interface.descriptor.data(), interface.descriptor.size());
            const auto &found = descriptor.collections();
            for (std::size_t c = 0; c < found.size(); ++c) {
                char ids[64];
                int used = std::snprintf(ids, sizeof ids, "#VID_%04X&PID_%04X&MI_%02X",
                                         device->firmware->vendorId(), device->firmware->productId(),
                                         unsigned(interface.number));
                if (found.size() > 1)
                    std::snprintf(ids + used, sizeof ids - std::size_t(used), "&COL%02X", unsigned(c + 1));
                auto collection = std::make_unique<Collection>();
                collection->interfaceNumber = interface.number;
                collection->path = "sim/" + device->firmware->name() + ids;
                collection->hid = found[c];
                device->collections.push_back(std::move(collection));
            }
        }
        devices.push_back(std::move(device));
    }

    // Only marks the device gone and wakes every collection; the caller decides whether the device
    // also leaves the list. The ready events stay signalled, so every later read returns
    // kNotConnected at once instead of blocking.
    void unplug(Device &device)
    {
        device.plugged = false;
        for (auto &c : device.collections)
            c->ready.signal(); // a blocked reader sees the device gone
    }

    // The first plugged device with that name. A device marked gone by an Unplug fault stays in
    // the list but is never found.
    std::shared_ptr<Device> find(const std::string &name)
    {
        for (auto &d : devices)
            if (d->plugged && d->firmware->name() == name)
                return d;
        return nullptr;
    }

    // Each non-empty report goes to the first collection of its interface whose input report ids
    // include the report's first byte, and it wakes that collection's reader. A report that no
    // collection claims is dropped.
    void queueInputs(Device &device, const std::vector<SimInput> &inputs)
    {
        for (const SimInput &input : inputs) {
            if (input.report.empty())
                continue;
            for (auto &c : device.collections) {
                const auto &ids = c->hid.inputReportIds;
                if (c->interfaceNumber == input.interfaceNumber
                    && std::find(ids.begin(), ids.end(), input.report[0]) != ids.end()) {
                    c->inputs.push_back(input.report);
                    c->ready.signal();
                    break;
                }
            }
        }
    }

    // The fault that this exchange meets, if any (counted down).
    bool takeFault(Device &device, SimFault::Exchange exchange, const std::string &path, SimFault *out)
    {
        // Faults are tried in the order they were injected, and the first one that hits wins. A
        // matching fault still in its skip count lets the exchange through and counts down, even
        // when a later fault then hits. With skip 1 and times 2, the second and third matching
        // exchanges hit and later ones pass.
        for (SimFault &f : device.faults) {
            if (!matches(f.exchange, exchange) || f.times <= 0)
                continue;
            if (!f.pathContains.empty() && path.find(f.pathContains) == std::string::npos)
                continue;
            if (f.skip > 0) {
                --f.skip;
                continue;
            }
            --f.times;
            *out = f;
            return true;
        }
        return false;
    }

    // Called by enumerate under the lock. The journal file is applied again each time, but the
    // device set is rebuilt only when the variable's text changed. Then every current device,
    // including one added by plug(), is marked gone and dropped, and each named firmware is
    // plugged afresh. Handles on the old devices keep failing with kNotConnected. Because
    // environmentValue starts empty, an unset variable plugs nothing.
    void followEnvironment()
    {
        if (!fromEnvironment)
            return;
        journal.setFile(environment(kJournalVariable));
        const std::string value = environment(kDevicesVariable);
        if (value == environmentValue)
            return;
        environmentValue = value;
        for (auto &d : devices)
            unplug(*d);
        devices.clear();
        for (const std::string &name : splitNames(value)) {
            // An unknown name is reported on standard error and skipped; the other names are still
            // plugged.
            if (auto firmware = makeFirmware(name))
                plug(std::move(firmware));
            else
                std::fprintf(stderr, "hid-sim: %s: unknown device \"%s\"\n", kDevicesVariable, name.c_str());
        }
    }
};

namespace {

// A handle on one collection of a simulated device.
class SimHidDevice : public HidDevice
{
public:
    // Holding the State and the Device keeps both alive after the backend is destroyed or the
    // device unplugged, which the raw collection pointer relies on.
    SimHidDevice(std::shared_ptr<SimulatedHidBackend::State> state, std::shared_ptr<Device> device,
                 Collection *collection, int id)
        : m_state(std::move(state)), m_device(std::move(device)), m_collection(collection), m_id(id)
    {
        // Counts live handles for openHandles; the counter is atomic because handles are built and
        // destroyed without the lock.
        ++m_state->handles;
    }
    ~SimHidDevice() override { --m_state->handles; }

    int handleId() const override { return m_id; }
    const HidCaps &caps() const override { return m_collection->hid.caps; }

    // A gone device, or a Fail or Unplug fault, answers with its error before the firmware sees
    // the write. A Short fault answers kShort, also without a firmware call, and a Corrupt fault
    // answers 0 and leaves the written bytes as they are. Reports the firmware sends in reply are
    // queued only when it accepted the write.
    int setFeature(const std::uint8_t *report, std::size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        int error = exchangeFault(SimFault::Exchange::SetFeature, nullptr);
        if (error == 0) {
            std::vector<SimInput> inputs;
            error = m_device->firmware->setFeature(m_collection->interfaceNumber, Bytes(report, report + length),
                                                   inputs);
            if (error == 0)
                m_state->queueInputs(*m_device, inputs);
        }
        // The journal gets the bytes as passed, whatever the outcome, along with the error that
        // ended the exchange.
        m_state->journal.record("set-feature", m_collection->path, error, report, length);
        return error;
    }

    int getFeature(std::uint8_t *report, std::size_t length, std::size_t *received) override
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        *received = 0;
        Shaping shaping;
        int error = exchangeFault(SimFault::Exchange::GetFeature, &shaping);
        // The firmware answers into a zero-filled buffer of the size the caller offered, whose
        // first byte carries the requested report id from the caller's buffer. With length 0 the
        // firmware is not called, and the exchange succeeds with no bytes.
        Bytes reply(length, 0);
        if (error == 0 && length > 0) {
            reply[0] = report[0];
            error = m_device->firmware->getFeature(m_collection->interfaceNumber, reply);
        }
        if (error == 0) {
            // A Short fault of length 3 cuts an 8-byte reply to 3 bytes, so received becomes 3. A
            // Corrupt fault overwrites one byte, and only if its index lies inside the reply.
            shaping.apply(reply);
            std::copy(reply.begin(), reply.end(), report);
            *received = reply.size();
        }
        // A failed read journals no bytes, and received stays 0.
        m_state->journal.record("get-feature", m_collection->path, error, reply.data(), error ? 0 : reply.size());
        return error;
    }

    // Waits for the next queued input on this collection, for wake, or for the device to go. Under
    // the lock it takes the oldest report and only then runs the fault check, so a read that a
    // fault fails still uses up that report. The report is cut to the caller's length, and
    // received gives the bytes copied.
    int readInput(std::uint8_t *report, std::size_t length, std::size_t *received, const WakeEvent &wake) override
    {
        *received = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_state->lock);
                if (!m_device->plugged)
                    return hid_error::kNotConnected;
                if (!m_collection->inputs.empty()) {
                    Bytes input = std::move(m_collection->inputs.front());
                    m_collection->inputs.pop_front();
                    // The event is reset only when the queue empties, so it stays signalled while
                    // inputs remain and poll returns at once for them.
                    if (m_collection->inputs.empty())
                        m_collection->ready.consume();
                    Shaping shaping;
                    const int error = exchangeFault(SimFault::Exchange::ReadInput, &shaping);
                    if (error == 0) {
                        shaping.apply(input);
                        input.resize(std::min(input.size(), length));
                        std::copy(input.begin(), input.end(), report);
                        *received = input.size();
                    }
                    m_state->journal.record("read-input", m_collection->path, error, input.data(),
                                            error ? 0 : input.size());
                    return error;
                }
            }
            // The poll runs without the lock, so writers and other handles can go on, and it has
            // no timeout. An input or unplug that arrives between unlocking and polling leaves
            // ready signalled, so nothing is missed. An interrupted poll loops back. wake is
            // tested first, so it wins when both are ready.
            pollfd fds[2] = {{m_collection->ready.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return errno;
            if (fds[1].revents & POLLIN)
                return hid_error::kWoken;
        }
    }

private:
    // What a fault does to a reply that is still given.
    struct Shaping
    {
        // The default leaves the reply as it is; only Short and Corrupt actions are ever stored
        // here by exchangeFault.
        SimFault::Action action = SimFault::Action::Fail; // Fail: the reply as it is
        std::size_t length = 0;
        std::size_t index = 0;
        std::uint8_t value = 0;

        void apply(Bytes &reply) const
        {
            if (action == SimFault::Action::Short)
                reply.resize(std::min(reply.size(), length));
            else if (action == SimFault::Action::Corrupt && index < reply.size())
                reply[index] = value;
        }
    };

    // The fault this exchange meets: an error to answer with, or 0 to go
    // on (with a Short or Corrupt fault in `shaping` for the reply).
    int exchangeFault(SimFault::Exchange exchange, Shaping *shaping)
    {
        // Checked before the fault list, so an exchange on a gone device never uses up a fault.
        if (!m_device->plugged)
            return hid_error::kNotConnected;
        SimFault fault;
        if (!m_state->takeFault(*m_device, exchange, m_collection->path, &fault))
            return 0;
        switch (fault.action) {
        case SimFault::Action::Fail:
            return fault.error;
        // The device stays in the State's list but is marked gone. This exchange and every later
        // one on any handle to it fail, and enumerate and find no longer see it.
        case SimFault::Action::Unplug:
            m_state->unplug(*m_device);
            return hid_error::kNotConnected;
        case SimFault::Action::Short:
        case SimFault::Action::Corrupt:
            if (!shaping)
                return fault.action == SimFault::Action::Short ? hid_error::kShort : 0; // a write
            shaping->action = fault.action;
            shaping->length = fault.length;
            shaping->index = fault.index;
            shaping->value = fault.value;
            return 0;
        }
        return 0;
    }

    std::shared_ptr<SimulatedHidBackend::State> m_state;
    std::shared_ptr<Device> m_device;
    Collection *m_collection;
    int m_id;
};

} // namespace

// The State lives in a shared pointer so that handles can outlive the backend.
SimulatedHidBackend::SimulatedHidBackend() : m_state(std::make_shared<State>()) {}

SimulatedHidBackend::~SimulatedHidBackend() = default;

// Only sets the flag: the variables are first read, and devices plugged, at the first enumerate.
std::unique_ptr<SimulatedHidBackend> SimulatedHidBackend::fromEnvironment()
{
    auto backend = std::make_unique<SimulatedHidBackend>();
    backend->m_state->fromEnvironment = true;
    return backend;
}

// Each call builds a new firmware object; the two receiver names differ only in the product
// passed.
std::shared_ptr<SimFirmware> SimulatedHidBackend::makeFirmware(const std::string &name)
{
    if (name == "receiver")
        return std::make_shared<ReceiverFirmware>(ReceiverFirmware::kProductA, name);
    if (name == "receiver-b")
        return std::make_shared<ReceiverFirmware>(ReceiverFirmware::kProductB, name);
    if (name == "keyboard")
        return std::make_shared<KeyboardFirmware>();
    return nullptr;
}

// Lists the collections of plugged devices in plugging order. When the backend came from
// fromEnvironment, it follows the environment first.
std::vector<HidInterfaceInfo> SimulatedHidBackend::enumerate()
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->followEnvironment();
    std::vector<HidInterfaceInfo> infos;
    for (const auto &d : m_state->devices) {
        if (!d->plugged)
            continue;
        for (const auto &c : d->collections)
            infos.push_back({c->path, c->hid.caps});
    }
    return infos;
}

// Matches by exact path among plugged devices. Each handle gets the next id, counted from 1 per
// backend, even when the same collection is opened twice. error is written only when no plugged
// collection has that path.
std::shared_ptr<HidDevice> SimulatedHidBackend::open(const HidInterfaceInfo &info, int *error)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    for (const auto &d : m_state->devices) {
        if (!d->plugged)
            continue;
        for (const auto &c : d->collections)
            if (c->path == info.path)
                return std::make_shared<SimHidDevice>(m_state, d, c.get(), m_state->nextHandle++);
    }
    *error = hid_error::kNotConnected;
    return nullptr;
}

void SimulatedHidBackend::plug(std::shared_ptr<SimFirmware> firmware)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->plug(std::move(firmware));
}

// Removes only the first plugged device of that name. It is marked gone before leaving the list,
// so blocked readers on its handles wake and return kNotConnected, and open handles keep the
// Device itself alive.
void SimulatedHidBackend::unplug(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (auto d = m_state->find(name)) {
        m_state->unplug(*d);
        m_state->devices.erase(std::find(m_state->devices.begin(), m_state->devices.end(), d));
    }
}

// A fault for a name that no plugged device has is dropped.
void SimulatedHidBackend::inject(const std::string &name, const SimFault &fault)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (auto d = m_state->find(name))
        d->faults.push_back(fault);
}

// Routed like the firmware's own replies: a report whose first byte is no input report id of a
// collection on that interface is dropped.
void SimulatedHidBackend::sendInput(const std::string &name, int interfaceNumber, const Bytes &report)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (auto d = m_state->find(name))
        m_state->queueInputs(*d, {SimInput{interfaceNumber, report}});
}

void SimulatedHidBackend::inspect(const std::string &name, const std::function<void(SimFirmware &)> &f)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (auto d = m_state->find(name))
        f(*d->firmware);
}

// Every journal call takes the backend lock, since the journal has no lock of its own.
void SimulatedHidBackend::keepJournal(bool keep)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->journal.keepLines(keep);
}

void SimulatedHidBackend::setJournalFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->journal.setFile(path);
}

std::vector<std::string> SimulatedHidBackend::takeJournal()
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->journal.take();
}

// Read without the lock, as the counter is atomic.
long SimulatedHidBackend::openHandles() const
{
    return m_state->handles.load();
}

} // namespace hidsim

#pragma once
// Input devices that come and go at a test's command, in place of the
// machine's event nodes (which these machines lack). A FakeInputSource is
// one device as the kernel holds it: its event stream, its present key
// state and its relay; the discovery plugs and unplugs sources under node
// names. Reading follows libevdev's contract (InputDevice::nextEvent),
// including the resynchronisation after the kernel dropped events. Safe to
// drive from the test thread while the layer reads on the monitor's.
#include "platform/InputDeviceDiscovery.h"

#include <QMap>
#include <mutex>
#include <QSet>

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>

// A readable-or-not file descriptor for poll.
class FakeReadiness
{
public:
    FakeReadiness() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeReadiness() { close(m_fd); }
    int fd() const { return m_fd; }
    void set(bool ready)
    {
        std::uint64_t value = 1;
        ssize_t n = ready ? write(m_fd, &value, sizeof value) : read(m_fd, &value, sizeof value);
        (void)n; // a counter already set, or already clear, is what was asked for
    }

private:
    int m_fd;
};

class FakeInputSource
{
public:
    using Code = std::pair<unsigned, unsigned>; // type, code

    static std::shared_ptr<FakeInputSource> keyboard(const QString &name, int vendor = 0x04D9, int product = 0x1702)
    {
        auto s = std::make_shared<FakeInputSource>(name, vendor, product);
        s->m_codes = {{EV_KEY, KEY_A}, {EV_KEY, KEY_SPACE}, {EV_KEY, KEY_F1}, {EV_KEY, KEY_B}, {EV_KEY, KEY_C}};
        return s;
    }
    static std::shared_ptr<FakeInputSource> mouse(const QString &name, int vendor = 0x046D, int product = 0xC077)
    {
        auto s = std::make_shared<FakeInputSource>(name, vendor, product);
        s->m_codes = {{EV_KEY, BTN_LEFT}, {EV_KEY, BTN_MIDDLE}, {EV_REL, REL_X}, {EV_REL, REL_Y}};
        return s;
    }
    static std::shared_ptr<FakeInputSource> other(const QString &name)
    {
        auto s = std::make_shared<FakeInputSource>(name, 0x1234, 0x5678);
        s->m_codes = {{EV_KEY, KEY_POWER}};
        return s;
    }

    FakeInputSource(const QString &name, int vendor, int product) : m_name(name), m_vendor(vendor), m_product(product) {}

    // The device reports an event (the kernel queues it for the reader).
    void emitEvent(unsigned type, unsigned code, int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type == EV_KEY)
            setKey(m_present, code, value);
        m_queue.push_back({std::uint16_t(type), std::uint16_t(code), value});
        m_ready.set(true);
    }
    void key(unsigned code, int value)
    {
        emitEvent(EV_KEY, code, value);
        emitEvent(EV_SYN, SYN_REPORT, 0);
    }
    // The reader's buffer overflowed: what it has not read is lost, and
    // SYN_DROPPED comes next; the present state still holds the lost events.
    // The first `read` queued events reach the reader before the drop.
    void overflow(int read = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.resize(std::min<std::size_t>(m_queue.size(), std::size_t(read)));
        m_queue.push_back({EV_SYN, SYN_DROPPED, 0});
        m_ready.set(true);
    }
    // The device is unplugged: reads fail from now on.
    void unplug()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gone = true;
        m_ready.set(true);
    }

    bool opened() const { std::lock_guard<std::mutex> lock(m_mutex); return m_opened; }
    bool grabbed() const { std::lock_guard<std::mutex> lock(m_mutex); return m_grabbed; }
    bool hasRelay() const { std::lock_guard<std::mutex> lock(m_mutex); return m_relay; }
    // What the relay passed on, as "type code value" lines, and the keys and
    // buttons it holds down now.
    QStringList relayed() const { std::lock_guard<std::mutex> lock(m_mutex); return m_relayed; }
    std::set<unsigned> relayHeld() const { std::lock_guard<std::mutex> lock(m_mutex); return m_relayHeld; }
    QString relayNode = QStringLiteral("/fake/relay");

private:
    friend class FakeInputDevice;
    static void setKey(std::set<unsigned> &keys, unsigned code, int value)
    {
        if (value)
            keys.insert(code);
        else
            keys.erase(code);
    }

    mutable std::mutex m_mutex; // a standard lock: the thread sanitizer sees it
    QString m_name;
    int m_vendor, m_product;
    std::set<Code> m_codes;
    std::deque<RawInputEvent> m_queue;
    std::set<unsigned> m_present;  // keys down at the device
    std::set<unsigned> m_read;     // keys down as the reader has read them
    std::deque<RawInputEvent> m_sync;
    bool m_gone = false, m_opened = false, m_grabbed = false, m_relay = false;
    QStringList m_relayed;
    std::set<unsigned> m_relayHeld;
    FakeReadiness m_ready;
};

class FakeInputDevice : public InputDevice
{
public:
    explicit FakeInputDevice(std::shared_ptr<FakeInputSource> source) : m_s(std::move(source))
    {
        std::lock_guard<std::mutex> lock(m_s->m_mutex);
        m_s->m_opened = true;
        m_s->m_read = m_s->m_present;
    }
    ~FakeInputDevice() override
    {
        std::lock_guard<std::mutex> lock(m_s->m_mutex);
        m_s->m_opened = m_s->m_grabbed = m_s->m_relay = false;
        m_s->m_relayHeld.clear(); // the kernel releases what a removed relay held
    }
    int fd() const override { return m_s->m_ready.fd(); }
    QString name() const override { return m_s->m_name; }
    int busType() const override { return BUS_USB; }
    int vendor() const override { return m_s->m_vendor; }
    int product() const override { return m_s->m_product; }
    bool hasEventCode(unsigned type, unsigned code) const override { return m_s->m_codes.count({type, code}) > 0; }
    bool anyKeyDown() const override { std::lock_guard<std::mutex> lock(m_s->m_mutex); return !m_s->m_present.empty(); }
    bool createRelay() override { std::lock_guard<std::mutex> lock(m_s->m_mutex); return m_s->m_relay = true; }
    QString relayNode() const override { return m_s->relayNode; }
    void relay(const RawInputEvent &e) override
    {
        std::lock_guard<std::mutex> lock(m_s->m_mutex);
        m_s->m_relayed << QStringLiteral("%1 %2 %3").arg(e.type).arg(e.code).arg(e.value);
        if (e.type == EV_KEY)
            FakeInputSource::setKey(m_s->m_relayHeld, e.code, e.value);
    }
    bool grab() override { std::lock_guard<std::mutex> lock(m_s->m_mutex); return m_s->m_grabbed = true; }

    int nextEvent(bool sync, RawInputEvent *event) override
    {
        std::lock_guard<std::mutex> lock(m_s->m_mutex);
        if (m_s->m_gone)
            return -ENODEV;
        if (sync) {
            if (m_s->m_sync.empty())
                return -EAGAIN;
            *event = m_s->m_sync.front();
            m_s->m_sync.pop_front();
            return kReadSync;
        }
        m_s->m_sync.clear(); // as libevdev: a sync not read is given up
        if (m_s->m_queue.empty()) {
            m_s->m_ready.set(false);
            return -EAGAIN;
        }
        *event = m_s->m_queue.front();
        m_s->m_queue.pop_front();
        if (event->type == EV_SYN && event->code == SYN_DROPPED) {
            queueDifference();
            return kReadSync;
        }
        if (event->type == EV_KEY)
            FakeInputSource::setKey(m_s->m_read, event->code, event->value);
        return kReadSuccess;
    }

private:
    // The keys whose present state differs from what was read, then SYN_REPORT.
    void queueDifference()
    {
        for (const auto &code : m_s->m_codes) {
            if (code.first != EV_KEY)
                continue;
            const bool was = m_s->m_read.count(code.second), is = m_s->m_present.count(code.second);
            if (was != is)
                m_s->m_sync.push_back({EV_KEY, std::uint16_t(code.second), is ? 1 : 0});
        }
        m_s->m_sync.push_back({EV_SYN, SYN_REPORT, 0});
        m_s->m_read = m_s->m_present;
    }

    std::shared_ptr<FakeInputSource> m_s;
};

class FakeInputDiscovery : public InputDeviceDiscovery
{
public:
    explicit FakeInputDiscovery(int relayError = 0) : m_relayError(relayError) {}

    // When set, every open fails with this errno.
    void setOpenError(int error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openError = error;
    }

    // Plugs `source` in under `node`: present at start, or an addition later.
    void plug(const QString &node, std::shared_ptr<FakeInputSource> source)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nodes.insert(node, std::move(source));
        if (m_started)
            queue({true, node});
    }
    void unplug(const QString &node)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto source = m_nodes.take(node))
            source->unplug();
        if (m_started)
            queue({false, node});
    }
    // Reports an addition of a node nobody plugged (such as a relay).
    void announce(const QString &node)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queue({true, node});
    }
    QStringList opened() const { std::lock_guard<std::mutex> lock(m_mutex); return m_opened; }
    bool started() const { std::lock_guard<std::mutex> lock(m_mutex); return m_started; }

    bool start() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
        for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it)
            queue({true, it.key()});
        return true;
    }
    void stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = false;
        m_changes.clear();
        m_ready.set(false);
    }
    int fd() const override { return m_ready.fd(); }
    std::vector<Change> takeChanges() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Change> changes(m_changes.begin(), m_changes.end());
        m_changes.clear();
        m_ready.set(false);
        return changes;
    }
    std::unique_ptr<InputDevice> open(const QString &node, int *error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened << node;
        const auto source = m_nodes.value(node);
        *error = m_openError ? m_openError : source ? 0 : ENOENT;
        if (*error)
            return nullptr;
        return std::make_unique<FakeInputDevice>(source);
    }
    int relayAccess() const override { return m_relayError; }
    QString relayPath() const override { return QStringLiteral("/dev/uinput"); }

private:
    void queue(const Change &change)
    {
        m_changes.push_back(change);
        m_ready.set(true);
    }

    mutable std::mutex m_mutex; // a standard lock: the thread sanitizer sees it
    QMap<QString, std::shared_ptr<FakeInputSource>> m_nodes;
    std::deque<Change> m_changes;
    QStringList m_opened;
    bool m_started = false;
    const int m_relayError;
    int m_openError = 0;
    FakeReadiness m_ready;
};

/*
 * Lists and watches the input event nodes through libudev and turns them into added or removed
 * changes for the input layer. start() makes the udev context and the monitor, then queues every
 * event node already present in m_present; takeChanges() hands those out first and then drains
 * whatever the monitor has received. stop() drops both handles and any queued changes, and it also
 * runs at the start of start() and on destruction, so start() may be called again. open() and
 * relayAccess() go straight to the device files.
 */
#include "platform/UdevInputDiscovery.h"

#include "platform/EvdevInputDevice.h"

#include <QDebug>
#include <QFile>

#include <libudev.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Only the event nodes carry strokes; "mouse*" and "js*" are other interfaces.
QString eventNode(udev_device *device)
{
    const char *sysname = udev_device_get_sysname(device);
    const char *node = udev_device_get_devnode(device);
    // Only a sysname starting with "event" passes: "event3" does, "mouse0" and "js0" do not, and
    // neither does a device without a node; the empty result tells callers to skip it.
    if (!sysname || !node || qstrncmp(sysname, "event", 5) != 0)
        return QString();
    return QString::fromUtf8(node);
}

} // namespace

UdevInputDiscovery::~UdevInputDiscovery() { stop(); }

bool UdevInputDiscovery::start()
{
    // Without this a second start() would lose the handles of the first and add its devices to
    // those already queued.
    stop();
    m_udev = udev_new();
    // Only a missing udev context fails; a monitor that cannot be made only costs the devices
    // plugged in later.
    if (!m_udev)
        return false;
    // The monitor first, so no device falls between the list and the watch
    // (one seen twice is harmless: the layer skips nodes it holds).
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "input", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        qWarning() << "input devices: cannot watch udev; devices plugged in later are not captured";
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
    listPresent();
    return true;
}

void UdevInputDiscovery::listPresent()
{
    udev_enumerate *list = udev_enumerate_new(m_udev);
    if (!list)
        return;
    udev_enumerate_add_match_subsystem(list, "input");
    udev_enumerate_scan_devices(list);
    // Each listed device is released below, whether or not it had an event node.
    for (udev_list_entry *entry = udev_enumerate_get_list_entry(list); entry; entry = udev_list_entry_get_next(entry)) {
        udev_device *device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        const QString node = eventNode(device);
        if (!node.isEmpty())
            m_present.push_back({true, node});
        udev_device_unref(device);
    }
    udev_enumerate_unref(list);
}

void UdevInputDiscovery::stop()
{
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
    m_present.clear();
}

// With -1 a caller has nothing to poll and only ever gets the devices listed at start.
int UdevInputDiscovery::fd() const { return m_monitor ? udev_monitor_get_fd(m_monitor) : -1; }

std::vector<InputDeviceDiscovery::Change> UdevInputDiscovery::takeChanges()
{
    std::vector<Change> changes;
    // The swap hands out the listed devices once, ahead of the monitor's events, and leaves
    // m_present empty.
    changes.swap(m_present);
    if (!m_monitor)
        return changes;
    // The monitor's socket does not block: null when nothing waits.
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const QString node = eventNode(device);
        const char *action = udev_device_get_action(device);
        // Other actions, such as "change", and nodes that are not event nodes are dropped, but the
        // device is still released.
        if (!node.isEmpty() && action) {
            if (qstrcmp(action, "add") == 0)
                changes.push_back({true, node});
            else if (qstrcmp(action, "remove") == 0)
                changes.push_back({false, node});
        }
        udev_device_unref(device);
    }
    return changes;
}

std::unique_ptr<InputDevice> UdevInputDiscovery::open(const QString &node, int *error)
{
    return EvdevInputDevice::open(node, error);
}

int UdevInputDiscovery::relayAccess() const
{
    // Opens read-write and closes at once, only to learn whether access is granted; errno is read
    // right after the failed open, before any other call can change it.
    const int fd = ::open(QFile::encodeName(relayPath()).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

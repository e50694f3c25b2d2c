/*
 * Turns udev USB events into arrival and removal signals. classify maps an action and a device
 * type to a Notice, and emitNotice turns that Notice into a signal. The udev source reads its
 * monitor socket through the event loop of the thread that started it. The merged source forwards
 * every signal of its child sources as its own.
 */
#include "platform/DeviceNoticeSource.h"

#include <QDebug>
#include <QSocketNotifier>

#include <libudev.h>

DeviceNoticeSource::Notice DeviceNoticeSource::classify(const QString &action, const QString &deviceType)
{
    if (action == QLatin1String("remove"))
        return Removal;
    // Only interface additions count, so a device with several interfaces gives one arrival per
    // interface; a removal of any usb device type passes.
    if (action == QLatin1String("add") && deviceType == QLatin1String("usb_interface"))
        return Arrival;
    return Ignored;
}

void DeviceNoticeSource::emitNotice(Notice notice)
{
    if (notice == Arrival)
        emit arrival();
    else if (notice == Removal)
        emit removal();
}

void MergedDeviceNoticeSource::add(DeviceNoticeSource *source)
{
    // Parenting makes the merged source own the child, and start() finds it among its direct
    // children.
    source->setParent(this);
    connect(source, &DeviceNoticeSource::arrival, this, &DeviceNoticeSource::arrival);
    connect(source, &DeviceNoticeSource::removal, this, &DeviceNoticeSource::removal);
}

bool MergedDeviceNoticeSource::start()
{
    bool started = false;
    const auto sources = findChildren<DeviceNoticeSource *>(QString(), Qt::FindDirectChildrenOnly);
    // source->start() is evaluated first, so every source is started even after an earlier one has
    // succeeded.
    for (DeviceNoticeSource *source : sources)
        started = source->start() || started;
    return started;
}

UdevDeviceNoticeSource::UdevDeviceNoticeSource(QObject *parent) : DeviceNoticeSource(parent) {}

UdevDeviceNoticeSource::~UdevDeviceNoticeSource()
{
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UdevDeviceNoticeSource::start()
{
    if (m_notifier)
        return true;
    m_udev = udev_new();
    if (!m_udev) {
        qWarning() << "device notices: udev_new failed";
        return false;
    }
    // The "udev" netlink source delivers events after udev's rules have processed them.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor) {
        qWarning() << "device notices: cannot open the udev monitor";
        return false;
    }
    // Matching the usb subsystem with no devtype keeps both usb_device and usb_interface events,
    // which classify needs.
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        qWarning() << "device notices: cannot receive from the udev monitor";
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        qWarning() << "device notices: the udev monitor has no socket";
        return false;
    }
    // The notifier lives on the calling thread and is owned by this source.
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevDeviceNoticeSource::readNotices);
    return true;
}

void UdevDeviceNoticeSource::readNotices()
{
    // The monitor socket is non-blocking: read every queued notice.
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        // The strings are copied before udev_device_unref frees the device that owns them; a
        // missing action or devtype becomes an empty string.
        const QString action = QString::fromUtf8(udev_device_get_action(device));
        const QString type = QString::fromUtf8(udev_device_get_devtype(device));
        udev_device_unref(device);
        emitNotice(classify(action, type));
    }
}

#pragma once
#include "platform/InputDeviceDiscovery.h"

struct udev;
struct udev_monitor;

// The input event nodes ("event*" of the "input" subsystem) listed and
// watched through libudev. udev reports a node once its rules have set the
// node's access, so a device is opened with the access it will keep.
// Without the udev monitor (no netlink socket) the present devices are
// still listed, and fd() is -1.
class UdevInputDiscovery : public InputDeviceDiscovery
{
public:
    UdevInputDiscovery() = default;
    ~UdevInputDiscovery() override;
    UdevInputDiscovery(const UdevInputDiscovery &) = delete;
    UdevInputDiscovery &operator=(const UdevInputDiscovery &) = delete;

    bool start() override;
    void stop() override;
    int fd() const override;
    std::vector<Change> takeChanges() override;
    std::unique_ptr<InputDevice> open(const QString &node, int *error) override;
    int relayAccess() const override;
    QString relayPath() const override { return QStringLiteral("/dev/uinput"); }

private:
    void listPresent();

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    std::vector<Change> m_present;
};

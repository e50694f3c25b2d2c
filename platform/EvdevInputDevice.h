#pragma once
#include "platform/InputDevice.h"

#include <memory>

struct libevdev;
struct libevdev_uinput;

// An input event node read through libevdev, its relay a uinput copy made
// by libevdev (which opens /dev/uinput itself).
class EvdevInputDevice : public InputDevice
{
public:
    // Null, with `*error` the errno, when the node cannot be opened or is
    // no event device.
    static std::unique_ptr<EvdevInputDevice> open(const QString &node, int *error);
    ~EvdevInputDevice() override;

    int fd() const override { return m_fd; }
    QString name() const override;
    int busType() const override;
    int vendor() const override;
    int product() const override;
    bool hasEventCode(unsigned type, unsigned code) const override;
    bool anyKeyDown() const override;
    bool createRelay() override;
    QString relayNode() const override;
    void relay(const RawInputEvent &event) override;
    bool grab() override;
    int nextEvent(bool sync, RawInputEvent *event) override;

private:
    EvdevInputDevice(int fd, libevdev *dev) : m_fd(fd), m_dev(dev) {}

    int m_fd;
    libevdev *m_dev;
    libevdev_uinput *m_relay = nullptr;
    bool m_grabbed = false;
};

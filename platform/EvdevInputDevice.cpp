/*
 * Wraps one evdev node through libevdev. open builds the object from a non-blocking descriptor,
 * the getters read the node's identity and capabilities, and nextEvent reads its events.
 * createRelay makes a uinput copy that relay writes to, and grab takes the node exclusively. The
 * destructor ungrabs, destroys the relay, frees libevdev and closes the descriptor, in that order.
 */
#include "platform/EvdevInputDevice.h"

#include <QFile>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// nextEvent passes libevdev's read statuses through unchanged, so the interface's constants must
// equal libevdev's.
static_assert(InputDevice::kReadSuccess == LIBEVDEV_READ_STATUS_SUCCESS, "read status");
static_assert(InputDevice::kReadSync == LIBEVDEV_READ_STATUS_SYNC, "read status");

std::unique_ptr<EvdevInputDevice> EvdevInputDevice::open(const QString &node, int *error)
{
    // With O_NONBLOCK, nextEvent returns -EAGAIN instead of blocking when no event is queued.
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    libevdev *dev = nullptr;
    const int rc = libevdev_new_from_fd(fd, &dev);
    // libevdev returns a negative errno; negating it gives *error the same form as the open
    // failure above.
    if (rc < 0) {
        *error = -rc;
        // The descriptor is closed here because no object owns it yet.
        close(fd);
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<EvdevInputDevice>(new EvdevInputDevice(fd, dev));
}

EvdevInputDevice::~EvdevInputDevice()
{
    if (m_grabbed)
        libevdev_grab(m_dev, LIBEVDEV_UNGRAB);
    if (m_relay)
        libevdev_uinput_destroy(m_relay); // the kernel releases whatever the relay still holds
    libevdev_free(m_dev);
    close(m_fd);
}

QString EvdevInputDevice::name() const { return QString::fromUtf8(libevdev_get_name(m_dev)); }
int EvdevInputDevice::busType() const { return libevdev_get_id_bustype(m_dev); }
int EvdevInputDevice::vendor() const { return libevdev_get_id_vendor(m_dev); }
int EvdevInputDevice::product() const { return libevdev_get_id_product(m_dev); }

bool EvdevInputDevice::hasEventCode(unsigned type, unsigned code) const
{
    return libevdev_has_event_code(m_dev, type, code);
}

bool EvdevInputDevice::anyKeyDown() const
{
    // The buffer holds one bit per key code from 0 to KEY_MAX, and any nonzero byte means some key
    // is held; an ioctl failure counts as no key held.
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (ioctl(m_fd, EVIOCGKEY(sizeof keys), keys) < 0)
        return false;
    return std::any_of(std::begin(keys), std::end(keys), [](unsigned char bits) { return bits != 0; });
}

bool EvdevInputDevice::createRelay()
{
    // The relay is made only once; later calls return true while it exists.
    return m_relay || libevdev_uinput_create_from_device(m_dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &m_relay) == 0;
}

QString EvdevInputDevice::relayNode() const
{
    const char *node = m_relay ? libevdev_uinput_get_devnode(m_relay) : nullptr;
    return node ? QString::fromUtf8(node) : QString();
}

void EvdevInputDevice::relay(const RawInputEvent &event)
{
    if (m_relay)
        libevdev_uinput_write_event(m_relay, event.type, event.code, event.value);
}

bool EvdevInputDevice::grab()
{
    // m_grabbed records success, so the destructor ungrabs only a node that was grabbed.
    m_grabbed = libevdev_grab(m_dev, LIBEVDEV_GRAB) == 0;
    return m_grabbed;
}

int EvdevInputDevice::nextEvent(bool sync, RawInputEvent *event)
{
    input_event ev{};
    // rc is a read status or a negative errno, and the event is copied out only when rc is
    // non-negative.
    const int rc = libevdev_next_event(m_dev, sync ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc >= 0)
        *event = {ev.type, ev.code, ev.value};
    return rc;
}

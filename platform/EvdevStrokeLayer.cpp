#include "platform/EvdevStrokeLayer.h"

#include <QDebug>
#include <QDir>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct EvdevStrokeLayer::Device
{
    int number = 0;
    int fd = -1;
    libevdev *dev = nullptr;
    libevdev_uinput *relay = nullptr;
    QString id;
    std::vector<RawInputEvent> frame; // events since the last SYN_REPORT
};

namespace {

// Set-1 scan codes of the keys whose Linux code differs from it (E0 keys).
struct E0Key
{
    int linuxKey;
    std::uint16_t scan;
};
constexpr E0Key kE0Keys[] = {
    {KEY_KPENTER, 0x1C}, {KEY_RIGHTCTRL, 0x1D}, {KEY_KPSLASH, 0x35}, {KEY_SYSRQ, 0x37},
    {KEY_RIGHTALT, 0x38}, {KEY_HOME, 0x47},     {KEY_UP, 0x48},      {KEY_PAGEUP, 0x49},
    {KEY_LEFT, 0x4B},     {KEY_RIGHT, 0x4D},    {KEY_END, 0x4F},     {KEY_DOWN, 0x50},
    {KEY_PAGEDOWN, 0x51}, {KEY_INSERT, 0x52},   {KEY_DELETE, 0x53},  {KEY_LEFTMETA, 0x5B},
    {KEY_RIGHTMETA, 0x5C}, {KEY_COMPOSE, 0x5D},
};

constexpr const char *kRelayName = "Tavro stroke relay";

bool isKeyboardDevice(const libevdev *dev)
{
    return libevdev_has_event_code(dev, EV_KEY, KEY_A) && libevdev_has_event_code(dev, EV_KEY, KEY_SPACE);
}

bool isMouseDevice(const libevdev *dev)
{
    return libevdev_has_event_code(dev, EV_KEY, BTN_LEFT) && libevdev_has_event_code(dev, EV_REL, REL_X);
}

} // namespace

EvdevStrokeLayer::EvdevStrokeLayer(const QString &inputFolder, const QString &uinputPath)
    : m_inputFolder(inputFolder), m_uinputPath(uinputPath)
{
}

EvdevStrokeLayer::~EvdevStrokeLayer()
{
    destroyContext();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

std::uint16_t EvdevStrokeLayer::scanCodeForKey(int linuxKey, bool *e0)
{
    *e0 = false;
    // Codes 1..88 are the set-1 scan codes themselves (84 and 85 are unused).
    if (linuxKey >= 1 && linuxKey <= 88 && linuxKey != 84 && linuxKey != 85)
        return std::uint16_t(linuxKey);
    for (const E0Key &key : kE0Keys) {
        if (key.linuxKey == linuxKey) {
            *e0 = true;
            return key.scan;
        }
    }
    return 0;
}

std::uint16_t EvdevStrokeLayer::keyState(int value, bool e0)
{
    const std::uint16_t upDown = value == 0 ? StrokeBits::kKeyUp : StrokeBits::kKeyDown; // repeat = down
    return std::uint16_t(upDown | (e0 ? StrokeBits::kKeyE0 : 0));
}

std::uint16_t EvdevStrokeLayer::buttonState(int linuxButton, int value)
{
    const bool down = value != 0;
    switch (linuxButton) {
    case BTN_LEFT: return down ? StrokeBits::kLeftDown : StrokeBits::kLeftUp;
    case BTN_RIGHT: return down ? StrokeBits::kRightDown : StrokeBits::kRightUp;
    case BTN_MIDDLE: return down ? StrokeBits::kMiddleDown : StrokeBits::kMiddleUp;
    case BTN_SIDE: return down ? StrokeBits::kButton4Down : StrokeBits::kButton4Up;
    case BTN_EXTRA: return down ? StrokeBits::kButton5Down : StrokeBits::kButton5Up;
    default: return 0;
    }
}

QString EvdevStrokeLayer::hardwareIdFor(int bus, int vendor, int product, const QString &name)
{
    const char *prefix = "HID";
    if (bus == BUS_BLUETOOTH)
        prefix = "BTHENUM";
    else if (bus == BUS_I8042)
        prefix = "ACPI";
    else if (bus == BUS_VIRTUAL)
        prefix = "ROOT";
    const auto hex4 = [](int v) { return QString::number(v & 0xFFFF, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    return QString::fromLatin1(prefix) + QStringLiteral("\\VID_") + hex4(vendor) + QStringLiteral("&PID_")
           + hex4(product) + QLatin1Char('\\') + name;
}

bool EvdevStrokeLayer::createContext()
{
    destroyContext();
    if (m_wakeFd < 0)
        m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int uinputFd = open(QFile::encodeName(m_uinputPath).constData(), O_RDWR | O_CLOEXEC);
    if (uinputFd < 0)
        return false;
    close(uinputFd); // only the access is checked here; each relay opens its own

    int keyboards = 0, mice = 0;
    const QStringList names = QDir(m_inputFolder).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(QDir(m_inputFolder).filePath(name));
        auto device = std::make_unique<Device>();
        device->fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (device->fd < 0 || libevdev_new_from_fd(device->fd, &device->dev) < 0) {
            drop(*device);
            continue;
        }
        const QString deviceName = QString::fromUtf8(libevdev_get_name(device->dev));
        const bool keyboard = isKeyboardDevice(device->dev) && keyboards < 10;
        const bool mouse = !keyboard && isMouseDevice(device->dev) && mice < 10;
        if (deviceName == QLatin1String(kRelayName) || (!keyboard && !mouse)) {
            drop(*device);
            continue;
        }
        if (libevdev_uinput_create_from_device(device->dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &device->relay) < 0
            || libevdev_grab(device->dev, LIBEVDEV_GRAB) < 0) {
            qDebug() << "stroke layer: cannot capture" << path;
            drop(*device);
            continue;
        }
        device->number = keyboard ? 1 + keyboards++ : 11 + mice++;
        device->id = hardwareIdFor(libevdev_get_id_bustype(device->dev), libevdev_get_id_vendor(device->dev),
                                   libevdev_get_id_product(device->dev), deviceName);
        m_devices.push_back(std::move(device));
    }
    if (m_devices.empty())
        return false;
    return true;
}

void EvdevStrokeLayer::drop(Device &device)
{
    if (device.dev && device.fd >= 0)
        libevdev_grab(device.dev, LIBEVDEV_UNGRAB);
    if (device.relay)
        libevdev_uinput_destroy(device.relay);
    if (device.dev)
        libevdev_free(device.dev);
    if (device.fd >= 0)
        close(device.fd);
    device.relay = nullptr;
    device.dev = nullptr;
    device.fd = -1;
}

void EvdevStrokeLayer::destroyContext()
{
    for (auto &device : m_devices)
        drop(*device);
    m_devices.clear();
    m_pending.clear();
}

void EvdevStrokeLayer::interrupt()
{
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
}

EvdevStrokeLayer::Device *EvdevStrokeLayer::find(int number) const
{
    for (const auto &device : m_devices)
        if (device->number == number && device->fd >= 0)
            return device.get();
    return nullptr;
}

int EvdevStrokeLayer::wait()
{
    while (m_pending.empty()) {
        std::vector<pollfd> fds;
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (const auto &device : m_devices)
            if (device->fd >= 0)
                fds.push_back({device->fd, POLLIN, 0});
        if (fds.size() == 1 || m_wakeFd < 0)
            return 0; // nothing left to wait on
        if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (fds[0].revents)
            return 0; // interrupted
        for (auto &device : m_devices)
            if (device->fd >= 0)
                readDevice(*device);
    }
    return m_pending.front().first;
}

int EvdevStrokeLayer::receive(int device, Stroke *stroke)
{
    if (device == 0 || m_pending.empty() || m_pending.front().first != device)
        return 0;
    *stroke = std::move(m_pending.front().second);
    m_pending.pop_front();
    return 1;
}

// Reads what the device has; a whole frame becomes strokes for the filtered
// key and button events, the rest is sent on at once.
void EvdevStrokeLayer::readDevice(Device &device)
{
    const bool keyboard = device.number <= 10;
    for (;;) {
        input_event ev;
        const int rc = libevdev_next_event(device.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
        if (rc == -EAGAIN)
            return;
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            device.frame.clear(); // the kernel dropped events: start a clean frame
            continue;
        }
        if (rc < 0) { // the device is gone
            qDebug() << "stroke layer: device vanished:" << device.id;
            drop(device);
            return;
        }
        if (ev.type != EV_SYN || ev.code != SYN_REPORT) {
            device.frame.push_back({ev.type, ev.code, ev.value});
            continue;
        }
        std::vector<RawInputEvent> rest;
        for (const RawInputEvent &e : device.frame) {
            Stroke stroke;
            if (e.type == EV_KEY && keyboard) {
                bool e0 = false;
                stroke.code = scanCodeForKey(e.code, &e0);
                stroke.state = keyState(e.value, e0);
                // Key states are compared as the filter driver does: a filter
                // of 0xFFFF takes everything.
                if (m_keyFilter == StrokeBits::kAllKeys || (m_keyFilter & (1u << (stroke.state & 1)))) {
                    stroke.events = {e};
                    m_pending.emplace_back(device.number, std::move(stroke));
                    continue;
                }
            } else if (e.type == EV_KEY && !keyboard && (stroke.state = buttonState(e.code, e.value)) != 0) {
                if (m_mouseFilter & stroke.state) {
                    stroke.events = {e};
                    m_pending.emplace_back(device.number, std::move(stroke));
                    continue;
                }
            }
            rest.push_back(e);
        }
        device.frame.clear();
        if (!rest.empty())
            passOn(device, rest);
    }
}

void EvdevStrokeLayer::passOn(Device &device, const std::vector<RawInputEvent> &events)
{
    if (!device.relay)
        return;
    for (const RawInputEvent &e : events)
        libevdev_uinput_write_event(device.relay, e.type, e.code, e.value);
    libevdev_uinput_write_event(device.relay, EV_SYN, SYN_REPORT, 0);
}

void EvdevStrokeLayer::send(int number, const Stroke &stroke)
{
    if (Device *device = find(number))
        passOn(*device, stroke.events);
}

QString EvdevStrokeLayer::hardwareId(int number) const
{
    const Device *device = find(number);
    return device ? device->id : QString();
}

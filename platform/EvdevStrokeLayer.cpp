#include "platform/EvdevStrokeLayer.h"

#include "platform/InputDeviceDiscovery.h"
#include "platform/UdevInputDiscovery.h"

#include <QDebug>

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct EvdevStrokeLayer::Device
{
    int number = 0; // 0 until captured
    bool keyboard = false;
    QString node;
    QString relayNode;
    std::unique_ptr<InputDevice> input;
    QString id;
    std::vector<RawInputEvent> frame; // events since the last SYN_REPORT
    bool gone = false;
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

bool isKeyboardDevice(const InputDevice &dev)
{
    return dev.hasEventCode(EV_KEY, KEY_A) && dev.hasEventCode(EV_KEY, KEY_SPACE);
}

bool isMouseDevice(const InputDevice &dev)
{
    return dev.hasEventCode(EV_KEY, BTN_LEFT) && dev.hasEventCode(EV_REL, REL_X);
}

} // namespace

EvdevStrokeLayer::EvdevStrokeLayer() : EvdevStrokeLayer(std::make_unique<UdevInputDiscovery>()) {}

// The wake is made here, once, before any thread can interrupt: an
// interrupt that comes before the loop has made its context still ends the
// loop's first wait.
EvdevStrokeLayer::EvdevStrokeLayer(std::unique_ptr<InputDeviceDiscovery> discovery)
    : m_discovery(std::move(discovery)), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wakeFd < 0)
        qWarning().noquote() << "hot-key monitor: no wake-up descriptor; quitting may wait for the next input event";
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

QString EvdevStrokeLayer::relayWarning(const QString &relayPath, int error)
{
    const QString why = error == ENOENT
        ? QStringLiteral("%1 does not exist (the uinput module is not loaded)").arg(relayPath)
        : QStringLiteral("no write access to %1 (a udev rule must give this user access to uinput)").arg(relayPath);
    return QStringLiteral("hot-key monitor: ") + why + QStringLiteral("; no keyboard or mouse is captured");
}

QString EvdevStrokeLayer::inputAccessWarning()
{
    return QStringLiteral("hot-key monitor: no read access to the input devices (the user must be in the "
                          "\"input\" group); no keyboard or mouse is captured");
}

bool EvdevStrokeLayer::createContext()
{
    destroyContext();
    // Without relays a grabbed device would be lost to the system: capture nothing.
    const int relayError = m_discovery->relayAccess();
    if (relayError != 0) {
        qWarning().noquote() << relayWarning(m_discovery->relayPath(), relayError);
        return false;
    }
    if (!m_discovery->start()) {
        qWarning().noquote() << "hot-key monitor: the input devices cannot be listed; no keyboard or mouse is captured";
        return false;
    }
    m_started = true;
    applyChanges();
    sweep();
    return true;
}

void EvdevStrokeLayer::destroyContext()
{
    m_devices.clear(); // each device ends its capture and removes its relay
    m_pending.clear();
    if (m_started)
        m_discovery->stop();
    m_started = false;
    m_warnedAccess = false;
    m_accessDenied = false;
}

void EvdevStrokeLayer::interrupt()
{
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
}

void EvdevStrokeLayer::applyChanges()
{
    for (const InputDeviceDiscovery::Change &change : m_discovery->takeChanges()) {
        if (change.added)
            add(change.node);
        else
            remove(change.node);
    }
    // One line per context, and only while nothing is captured: a node
    // refused beside captured ones is some other device's business.
    if (m_accessDenied && m_devices.empty() && !m_warnedAccess) {
        qWarning().noquote() << inputAccessWarning();
        m_warnedAccess = true;
    }
}

// The relays are input devices too: their nodes are never captured.
bool EvdevStrokeLayer::isHeld(const QString &node) const
{
    return std::any_of(m_devices.begin(), m_devices.end(), [&](const std::unique_ptr<Device> &device) {
        return !device->gone && (device->node == node || device->relayNode == node);
    });
}

// A gone device keeps its number until it is swept away with its strokes.
int EvdevStrokeLayer::freeNumber(bool keyboard) const
{
    const int first = keyboard ? 1 : 11;
    for (int number = first; number < first + 10; ++number)
        if (std::none_of(m_devices.begin(), m_devices.end(),
                         [number](const std::unique_ptr<Device> &d) { return d->number == number; }))
            return number;
    return 0;
}

void EvdevStrokeLayer::add(const QString &node)
{
    if (isHeld(node))
        return;
    int error = 0;
    std::unique_ptr<InputDevice> input = m_discovery->open(node, &error);
    if (!input) {
        if (error == EACCES || error == EPERM)
            m_accessDenied = true;
        return;
    }
    const bool keyboard = isKeyboardDevice(*input);
    if (!keyboard && !isMouseDevice(*input))
        return;
    auto device = std::make_unique<Device>();
    device->keyboard = keyboard;
    device->node = node;
    device->id = hardwareIdFor(input->busType(), input->vendor(), input->product(), input->name());
    device->input = std::move(input);
    if (device->input->anyKeyDown()) {
        qDebug() << "stroke layer: captures" << device->id << "once its keys and buttons are let go";
        m_devices.push_back(std::move(device));
    } else if (capture(*device)) {
        m_devices.push_back(std::move(device));
    }
}

// A key or button that went down for the system before the grab would stay
// down for it: its release would reach the system only through the relay,
// another device. So a device is grabbed only while none is down.
bool EvdevStrokeLayer::capture(Device &device)
{
    const int number = freeNumber(device.keyboard);
    if (number == 0) {
        qDebug() << "stroke layer: no free device number for" << device.node;
        return false;
    }
    if (!device.input->createRelay() || !device.input->grab()) {
        qDebug() << "stroke layer: cannot capture" << device.node;
        return false;
    }
    device.number = number;
    device.relayNode = device.input->relayNode();
    return true;
}

// A device not yet captured: the system reads its events itself, the layer
// only follows its state, and captures it once nothing of it is down.
void EvdevStrokeLayer::readUncaptured(Device &device)
{
    RawInputEvent event;
    int rc;
    while ((rc = device.input->nextEvent(false, &event)) != -EAGAIN) {
        if (rc == InputDevice::kReadSync) {
            while (device.input->nextEvent(true, &event) == InputDevice::kReadSync) {
            }
        } else if (rc < 0) {
            device.gone = true;
            return;
        }
    }
    if (!device.input->anyKeyDown() && !capture(device))
        device.gone = true;
}

void EvdevStrokeLayer::remove(const QString &node)
{
    for (const auto &device : m_devices)
        if (device->node == node)
            device->gone = true;
}

// Gone devices are closed, and their strokes go with them: their numbers
// may soon name others.
void EvdevStrokeLayer::sweep()
{
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (!(*it)->gone) {
            ++it;
            continue;
        }
        const int number = (*it)->number;
        qDebug() << "stroke layer: device gone:" << (*it)->id;
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                       [number](const std::pair<int, Stroke> &p) { return p.first == number; }),
                        m_pending.end());
        it = m_devices.erase(it);
    }
}

EvdevStrokeLayer::Device *EvdevStrokeLayer::find(int number) const
{
    for (const auto &device : m_devices)
        if (number != 0 && device->number == number && !device->gone)
            return device.get();
    return nullptr;
}

int EvdevStrokeLayer::wait()
{
    if (!m_started)
        return 0;
    while (m_pending.empty()) {
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}, {m_discovery->fd(), POLLIN, 0}};
        std::vector<Device *> polled;
        for (const auto &device : m_devices) {
            fds.push_back({device->input->fd(), POLLIN, 0});
            polled.push_back(device.get());
        }
        // With no device present this waits for the next one to come.
        if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (fds[0].revents)
            return 0; // interrupted; the wake stays set, so later waits end too
        for (std::size_t i = 0; i < polled.size(); ++i)
            if (fds[i + 2].revents)
                readDevice(*polled[i]);
        if (fds[1].revents)
            applyChanges();
        sweep();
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

void EvdevStrokeLayer::readDevice(Device &device)
{
    if (device.number == 0) {
        readUncaptured(device);
        return;
    }
    while (!device.gone) {
        RawInputEvent event;
        const int rc = device.input->nextEvent(false, &event);
        if (rc == -EAGAIN)
            return;
        if (rc == InputDevice::kReadSync)
            resync(device);
        else if (rc < 0)
            device.gone = true;
        else
            take(device, event);
    }
}

// The kernel dropped events. The unfinished frame's other events may be
// inconsistent and go, but its key and button changes stay: the state the
// sync compares with already counts them, so dropping one could leave the
// system holding a key the device has let go. The sync's difference then
// completes the frame (it ends with SYN_REPORT).
void EvdevStrokeLayer::resync(Device &device)
{
    device.frame.erase(std::remove_if(device.frame.begin(), device.frame.end(),
                                      [](const RawInputEvent &e) { return e.type != EV_KEY; }),
                       device.frame.end());
    RawInputEvent event;
    int rc;
    while ((rc = device.input->nextEvent(true, &event)) == InputDevice::kReadSync)
        take(device, event);
    if (rc != -EAGAIN && rc < 0)
        device.gone = true;
    else if (!device.frame.empty())
        endFrame(device);
}

void EvdevStrokeLayer::take(Device &device, const RawInputEvent &event)
{
    if (event.type == EV_SYN && event.code == SYN_REPORT)
        endFrame(device);
    else if (event.type != EV_SYN)
        device.frame.push_back(event);
}

// A whole frame becomes strokes for the filtered key and button events; the
// rest is sent on at once.
void EvdevStrokeLayer::endFrame(Device &device)
{
    const bool keyboard = device.keyboard;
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

void EvdevStrokeLayer::passOn(Device &device, const std::vector<RawInputEvent> &events)
{
    for (const RawInputEvent &e : events)
        device.input->relay(e);
    device.input->relay({EV_SYN, SYN_REPORT, 0});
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

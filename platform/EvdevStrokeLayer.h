#pragma once
#include "platform/StrokeLayer.h"

#include <QString>

#include <deque>
#include <memory>
#include <vector>

class InputDevice;
class InputDeviceDiscovery;

// The stroke layer on Linux input devices: every keyboard and mouse event
// device is opened and grabbed exclusively as it comes (the discovery
// reports the present ones and later arrivals), and the strokes are sent on
// through a relay copy of each device, so the system sees them only when
// the monitor passes them on. Key codes become set-1 scan codes (with the
// E0 bit), buttons the filter driver's state bits (Stroke). Events outside
// the filters (movement, wheels, keys of other states) are sent on by the
// layer at once.
//
// Hardware ids read "<bus>\VID_vvvv&PID_pppp\<device name>" with <bus> HID
// (USB and unknown buses), BTHENUM (Bluetooth), ACPI (PS/2) or ROOT
// (virtual), vendor and product as four upper-case hex digits.
//
// A device is grabbed only while none of its keys or buttons is down (a key
// held through the grab would stay down for the system, its release going
// out through the relay); until then the layer follows its state and the
// system reads it as before. Device numbers are handed out at the grab,
// lowest free first, and come free again when their device goes (with its
// strokes not yet received). The layer waits on
// while no device is present. When the kernel dropped events of a device,
// its state is read again, and the keys and buttons that changed meanwhile
// come as strokes, so none stays down.
//
// Without the relay device createContext fails with one warning line that
// names the missing access; when no device can be read for lack of access,
// one warning line names that (once per context) and the layer waits on.
class EvdevStrokeLayer : public StrokeLayer
{
public:
    // The system's devices through udev.
    EvdevStrokeLayer();
    explicit EvdevStrokeLayer(std::unique_ptr<InputDeviceDiscovery> discovery);
    ~EvdevStrokeLayer() override;

    bool createContext() override;
    void setKeyboardFilter(std::uint16_t states) override { m_keyFilter = states; }
    void setMouseFilter(std::uint16_t states) override { m_mouseFilter = states; }
    int wait() override;
    int receive(int device, Stroke *stroke) override;
    QString hardwareId(int device) const override;
    bool isKeyboard(int device) const override { return device >= 1 && device <= 10 && find(device); }
    bool isMouse(int device) const override { return device >= 11 && device <= 20 && find(device); }
    void send(int device, const Stroke &stroke) override;
    void destroyContext() override;
    void interrupt() override;

    // The mappings, exposed for tests.
    // Set-1 scan code of a Linux key code, with `*e0` set for E0 keys; 0 for
    // keys without one.
    static std::uint16_t scanCodeForKey(int linuxKey, bool *e0);
    // Keyboard stroke state of a key event value (0 up, 1 down, 2 repeat).
    static std::uint16_t keyState(int value, bool e0);
    // Mouse state bit of a button event (value 1 down, 0 up); 0 for others.
    static std::uint16_t buttonState(int linuxButton, int value);
    static QString hardwareIdFor(int bus, int vendor, int product, const QString &name);
    // The warning lines for a relay device that cannot be opened (errno
    // `error`) and for input devices that cannot be read.
    static QString relayWarning(const QString &relayPath, int error);
    static QString inputAccessWarning();

private:
    struct Device;
    Device *find(int number) const;
    void applyChanges();
    void add(const QString &node);
    bool capture(Device &device);
    void readUncaptured(Device &device);
    void remove(const QString &node);
    void sweep();
    int freeNumber(bool keyboard) const;
    bool isHeld(const QString &node) const;
    void readDevice(Device &device);
    void resync(Device &device);
    void take(Device &device, const RawInputEvent &event);
    void endFrame(Device &device);
    void passOn(Device &device, const std::vector<RawInputEvent> &events);

    std::unique_ptr<InputDeviceDiscovery> m_discovery;
    bool m_started = false;
    bool m_warnedAccess = false;
    bool m_accessDenied = false;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::deque<std::pair<int, Stroke>> m_pending;
    std::uint16_t m_keyFilter = 0;
    std::uint16_t m_mouseFilter = 0;
    const int m_wakeFd; // eventfd: interrupt(); made by the constructor
};

#pragma once
#include "client/devices/DeviceLibraryApi.h"
#include "client/devices/DeviceSettings.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class DeviceLibrary;

// The binding of Keyvarn, the keyboard's device library.
//
// The binding is process-wide: every kb_handler of one library name calls
// the same loaded library through the same export pointers, whichever
// instance the scan initialised. Each operation reports false
// (newKeyAction: 0) and calls nothing when the export it needs is not
// bound. No lock: operations may run on several worker threads at once;
// Keyvarn serialises its own calls.
class kb_handler : public QObject
{
    Q_OBJECT
public:
    using KeyArray = std::array<std::uint32_t, devlib::kKeyCount>;
    using MacroBlock = std::array<std::uint8_t, keyvarn::kMacroBlockSize>;

    // Binds "Keyvarn" and introduces no window (0).
    explicit kb_handler(QObject *ignored = nullptr, QObject *parent = nullptr);
    // Binds `settings.keyvarn` and introduces `settings.windowHandle`'s window.
    explicit kb_handler(const DeviceSettings &settings, QObject *parent = nullptr);
    // Calls UnInitDevice when this instance bound the library (this closes
    // Keyvarn's handles for every instance, as the binding is shared); an
    // instance that never bound it leaves it to the one that did.
    ~kb_handler() override;

    // Loads the library (reused once loaded) and looks the exports up anew.
    // True when it is loaded and every export but SetDebug is present.
    bool bindLibrary();
    // bindLibrary, SetHardwareInfo(0x05AC, 0x024F), InitDevice(main window).
    // True when InitDevice found the keyboard (non-zero); false and nothing
    // called when the library cannot be bound.
    bool init();

    // One key assignment at `position` (0..131) in a cleared array, sent
    // with SetKey(array, 528). False with nothing sent for an empty value,
    // a position outside the array, or a value with fewer parts than its
    // type reads ("HOTKEY"/"KEYBOARD": 3, "MEDIA": 2). True otherwise,
    // whatever Keyvarn answers.
    bool setKey(const QString &type, int position, const QString &value);
    // The entry that setKey would write; false when the value is refused.
    static bool keyCode(const QString &type, const QString &value, std::uint32_t *code);

    // SetKeyColor(layer, p3, p1, p2). True when bound.
    bool setKeyColor(int layer, const std::uint8_t *p1, const std::uint8_t *p2,
                     const std::uint8_t *p3);
    // SetLED(mode, low, high, flag, c1 << 16 | c3 << 8 | c2). True when bound.
    bool setLed(int mode, int low, int high, int flag, std::uint8_t c1, std::uint8_t c2,
                std::uint8_t c3);
    static std::uint32_t ledColourWord(std::uint8_t c1, std::uint8_t c2, std::uint8_t c3);
    // SetMacro(copy of the block, 4096): true when it answers non-zero.
    bool setMacro(const MacroBlock &block);
    // new_key_action(decimal vk, press, delay, out, size), its result as is.
    int newKeyAction(const QString &vkCode, int press, int delay, std::uint8_t *out, int outSize);

private:
    QString m_libraryName;
    DeviceLibrary &m_binding; // shared by every instance of the same library name
    bool m_bound = false;     // whether this instance's bindLibrary loaded it
    std::function<devlib::WindowHandle()> m_window;
};

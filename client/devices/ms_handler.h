#pragma once
#include "client/devices/DeviceLibrary.h"
#include "client/devices/DeviceLibraryApi.h"
#include "client/devices/DeviceSettings.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace pugi { class xml_node; }
class Sleeper;

// The binding of Ravelink, the 2.4 GHz receiver's device library.
//
// Each instance binds on its own (only the main window's is bound, by the
// scan). The operations build their arrays and records on the stack, so two
// may run on worker threads at once against one instance. Each reports
// false and calls nothing when an export it needs is not bound.
class ms_handler : public QObject
{
    Q_OBJECT
public:
    static constexpr std::int32_t kModelCode = 0x3335;

    using KeyArray = std::array<std::uint32_t, devlib::kKeyCount>;

    // Binds "Ravelink", introduces no window (0), pauses on the real clock.
    explicit ms_handler(QObject *ignored = nullptr, QObject *parent = nullptr);
    // Binds `settings.ravelink`, introduces `settings.windowHandle`'s window
    // and pauses on `settings.sleeper` (the real clock when null).
    explicit ms_handler(const DeviceSettings &settings, QObject *parent = nullptr);
    ~ms_handler() override; // UnInitDevice when bound

    // Loads "Ravelink" (reused once loaded) and looks the exports up anew.
    // True when it is loaded and InitDevice, UnInitDevice, SetKeyMatrix and
    // SetHardwareInfo are present.
    bool bindLibrary();
    // bindLibrary, SetHardwareInfo(0x258A, 0x002E, 0x002F, 0x3335, null),
    // InitDevice(main window). True when InitDevice answers non-zero.
    bool init();

    // One key assignment at `position` (0..131) in a cleared array; after a
    // 40 ms pause SetKeyMatrix(array, ten empty macro buffers). False with
    // nothing sent for an empty value, a position outside the array or a
    // value with fewer parts than its type reads ("MOUSE"/"MEDIA": 2,
    // "HOTKEY"/"KEYBOARD": 3). True otherwise, whatever Ravelink answers.
    bool setKeyMatrix(const QString &type, int position, const QString &value);
    // The entry of one assignment; its parts are hexadecimal byte texts
    // ("MOUSE"/"MEDIA": part 1; "HOTKEY"/"KEYBOARD": part 1 the HID modifier
    // mask, part 2 the HID usage). False when the value is refused.
    static bool keyCode(const QString &type, const QString &value, std::uint32_t *code);

    // The default record with the DPI stages of a configuration document's
    // "dpi" element ("current", "count"; children with "x" and "y"). The
    // count is clamped to the record's 0..10 stages and children beyond them
    // are ignored. SetConfig's answer non-zero.
    bool setDpiConfig(const pugi::xml_node &dpi);
    // Mode 0..9 with a static colour (see the record's byte orders in the
    // source). False with nothing sent for a mode outside 0..9.
    bool setStaticColour(int mode, int value, int, int, std::uint8_t c1, std::uint8_t c2,
                         std::uint8_t c3);
    // Selects lighting entry `mode` (0..9) with its high-nibble value.
    bool setLightMode(int mode, int value, int = 0, int = 0, int = 0, int = 0, int = 0);

    // The receiver's DPI index of a DPI value: value / 100 - 1 for
    // 100..16,000, else -1.
    static int dpiIndex(int dpi);
    // Fills a cleared record with the host's defaults.
    static void defaultConfig(ravelink::MouseConfig &config);
    static int modeColourCount(int modeCode);

    // Records of the three config operations without sending them, for
    // callers that need the bytes (and tests).
    static bool staticColourConfig(int mode, int value, std::uint8_t c1, std::uint8_t c2,
                                   std::uint8_t c3, ravelink::MouseConfig &config);
    static bool lightModeConfig(int mode, int value, ravelink::MouseConfig &config);
    static void dpiConfig(const pugi::xml_node &dpi, ravelink::MouseConfig &config);

private:
    bool sendConfig(const ravelink::MouseConfig &config);

    DeviceLibrary m_library;
    QString m_libraryName;
    std::function<devlib::WindowHandle()> m_window;
    Sleeper *m_sleeper;
};

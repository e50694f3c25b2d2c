#pragma once
#include "platform/Stroke.h"

#include <QObject>
#include <QRegularExpression>

#include <array>
#include <atomic>
#include <cstdint>

class MonitorOutput;
class QThread;
class StrokeLayer;

// The hot-key monitor. Lives on its own thread; its `start` slot runs the
// capture loop: strokes of foreign keyboards and mice (not the system's own
// devices, see isOwnDevice) raise the page event "HotKeyMsg" for F1-F4, F11,
// F12, Caps Lock and the middle button, and while the mouse-remap flag is on
// their mouse buttons are taken from the system and reported to the device
// with the screen instead (remapMouseButton). Everything else goes on to the
// system. The loop ends when the stroke layer cannot work here (no context)
// or `stop` is called; the layer's devices are released then. While no
// keyboard or mouse is present it waits for one.
class DEVICE_FILTER : public QObject
{
    Q_OBJECT
public:
    // Moves itself to `thread` and runs `start` when the thread starts.
    // `layer` and `output` must outlive the loop.
    DEVICE_FILTER(QThread *thread, StrokeLayer &layer, MonitorOutput &output);

    // "velmorandvd" or "VID_258A&PID_0014" anywhere in the id (case-sensitive).
    static bool isOwnDevice(const QString &hardwareId);
    // The key name a key-up of this scan code raises ("" for none).
    static QString hotKeyName(std::uint16_t scanCode);
    // Sends the remap report for a mouse stroke's state (nothing for states
    // outside the button table).
    void remapMouseButton(const Stroke &stroke);

    // The mouse-remap flag; any thread, effective from the next stroke.
    bool remapEnabled() const { return m_remap.load(); }
    void setRemap(bool on) { m_remap.store(on); }
    bool toggleRemap();

    // Any thread: ends the loop (the layer releases its devices).
    void stop();

public slots:
    void start();

private:
    void handle(int device, const Stroke &stroke);
    void handleKeyboard(int device, const Stroke &stroke);
    void handleMouse(int device, const Stroke &stroke);

    StrokeLayer &m_layer;
    MonitorOutput &m_output;
    std::atomic<bool> m_remap{false};
    std::atomic<bool> m_stopped{false};
    std::uint16_t m_lastButtonCode = 0;
    std::array<std::uint8_t, 4> m_report{};
};

#pragma once
#include "platform/Stroke.h"

#include <QString>

#include <cstdint>

// The keyboard and mouse filter the hot-key monitor captures strokes
// through. Devices are numbered 1..10 (keyboards) and 11..20 (mice); 0 is
// no device. All calls but `interrupt` are made on the monitor thread.
class StrokeLayer
{
public:
    virtual ~StrokeLayer() = default;

    // Opens the layer and captures every keyboard and mouse, present and
    // to come; false (and nothing captured) when the layer cannot work
    // here, e.g. without the means to pass strokes on.
    virtual bool createContext() = 0;
    // Which strokes `wait`/`receive` deliver: key states of keyboards and
    // button bits of mice (see Stroke). Strokes outside the filter go on to
    // the system untouched by the layer itself.
    virtual void setKeyboardFilter(std::uint16_t states) = 0;
    virtual void setMouseFilter(std::uint16_t states) = 0;
    // Blocks until a device has a stroke, also while no device is present
    // (one may come); 0 when nothing can be waited on (no context) or
    // `interrupt` was called.
    virtual int wait() = 0;
    // Takes the next stroke of `device`: 1, or 0 when there is none.
    virtual int receive(int device, Stroke *stroke) = 0;
    // The device's hardware id ("" for an unknown device).
    virtual QString hardwareId(int device) const = 0;
    virtual bool isKeyboard(int device) const = 0;
    virtual bool isMouse(int device) const = 0;
    // Passes a stroke on to the system as coming from `device`.
    virtual void send(int device, const Stroke &stroke) = 0;
    // Releases every captured device and closes the layer.
    virtual void destroyContext() = 0;
    // Any thread, any time after the layer is made (also before
    // `createContext`): makes a blocked or later `wait` return 0, for good.
    virtual void interrupt() = 0;
};

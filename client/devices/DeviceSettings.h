#pragma once
#include "client/devices/DeviceLibraryApi.h"

#include <QString>

#include <functional>

class Sleeper;
struct ScanState;

// What the device layer is handed from outside when it is built: which
// libraries it loads (by base name: the executable's folder first, then the
// library path), the window the device libraries are introduced to, the
// clock of its fixed pauses and the state the scan keeps. The defaults are
// the program's own; tests and benchmarks hand in stand-ins here.
struct DeviceSettings
{
    QString porthaven = QStringLiteral("Porthaven");
    QString keyvarn = QStringLiteral("Keyvarn");
    QString ravelink = QStringLiteral("Ravelink");
    // The main window's native handle, asked for when a device library is
    // brought up (on the GUI thread); unset means no window (0).
    std::function<devlib::WindowHandle()> windowHandle;
    // The clock of the scan's and the receiver library's pauses; null: the real clock.
    Sleeper *sleeper = nullptr;
    // What the scan keeps between scans; null: the state the program's scans share.
    ScanState *scanState = nullptr;

    devlib::WindowHandle window() const { return windowHandle ? windowHandle() : devlib::WindowHandle(0); }
};

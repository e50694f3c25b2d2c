#pragma once
#include <functional>

// What the main window is handed about the desktop's notification area.
// Closing the window hides it, and only the tray icon shows it again or
// ends the program; on a desktop without a tray (a bare X server, a desktop
// without a tray extension) closing it ends the program instead. The
// default asks the desktop; tests hand in either answer.
struct TraySettings
{
    // Whether a tray shows the icon now; asked each time the window is
    // closed. Unset: QSystemTrayIcon::isSystemTrayAvailable().
    std::function<bool()> available;
};

#pragma once
#include <QString>

#include <cstdint>

// Where the hot-key monitor's results go. Called on the monitor thread;
// implementations must be safe against the GUI thread's use of the same
// objects.
class MonitorOutput
{
public:
    virtual ~MonitorOutput() = default;
    // The page event "HotKeyMsg" with the key name.
    virtual void sendHotKey(const QString &keyName) = 0;
    // The 4-byte remap report to the device with the screen.
    virtual void sendRemapReport(const std::uint8_t report[4]) = 0;
};

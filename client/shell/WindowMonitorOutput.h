#pragma once
#include "client/hotkeys/MonitorOutput.h"

class ClientHandler;
class DeviceFunctions;

// The program's MonitorOutput: "HotKeyMsg" through the client handler
// (which hands events from other threads to the GUI thread) and the remap
// report through the main window's DeviceFunctions with the screen model
// code as device key (DeviceFunctions takes calls from several threads).
class WindowMonitorOutput : public MonitorOutput
{
public:
    WindowMonitorOutput(ClientHandler *pages, DeviceFunctions *device, const QString &screenModelCode);
    void sendHotKey(const QString &keyName) override;
    void sendRemapReport(const std::uint8_t report[4]) override;

private:
    ClientHandler *m_pages;
    DeviceFunctions *m_device;
    const QString m_screenModelCode;
};

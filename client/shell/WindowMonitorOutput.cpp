/*
 * Forwards the hot-key monitor's output to the program: key names go to the pages through the
 * client handler, and four-byte remap reports go to the device functions under the screen model
 * code.
 */
#include "client/shell/WindowMonitorOutput.h"

#include "client/browser/ClientHandler.h"
#include "client/devices/DeviceFunctions.h"

WindowMonitorOutput::WindowMonitorOutput(ClientHandler *pages, DeviceFunctions *device,
                                         const QString &screenModelCode)
    : m_pages(pages), m_device(device), m_screenModelCode(screenModelCode)
{
}

void WindowMonitorOutput::sendHotKey(const QString &keyName)
{
    // With no client handler, the key is dropped without a trace.
    if (m_pages)
        m_pages->SendHotKeyMsg(keyName);
}

void WindowMonitorOutput::sendRemapReport(const std::uint8_t report[4])
{
    // Not examined: a missing screen device simply misses the report.
    if (m_device)
        m_device->notifyDevice(m_screenModelCode, report);
}

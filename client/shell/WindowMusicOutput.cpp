#include "client/shell/WindowMusicOutput.h"

#include "client/browser/ClientHandler.h"
#include "client/devices/DeviceFunctions.h"

WindowMusicOutput::WindowMusicOutput(ClientHandler *pages, DeviceFunctions *device)
    : m_pages(pages), m_device(device)
{
}

void WindowMusicOutput::sendVisualisation(const QString &text)
{
    if (m_pages)
        m_pages->SendOnRGBMusicData(text);
}

void WindowMusicOutput::writeLevels(const QString &deviceKey, const QString &index,
                                    const QString &levels, const QString &length)
{
    // The result is not examined: a device that is gone simply misses a frame.
    if (m_device)
        m_device->writePropertyForVYS(deviceKey, index, levels, length);
}

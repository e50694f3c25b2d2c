#pragma once
#include "client/music/MusicOutput.h"

class ClientHandler;
class DeviceFunctions;

// The program's MusicOutput: page events through the client handler and
// spectrum levels through the main window's DeviceFunctions.
class WindowMusicOutput : public MusicOutput
{
public:
    WindowMusicOutput(ClientHandler *pages, DeviceFunctions *device);
    void sendVisualisation(const QString &text) override;
    void writeLevels(const QString &deviceKey, const QString &index, const QString &levels,
                     const QString &length) override;

private:
    ClientHandler *m_pages;
    DeviceFunctions *m_device;
};

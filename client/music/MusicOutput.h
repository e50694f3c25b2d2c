#pragma once
#include <QString>

// Where the music player's results go: the page event "OnRGBMusicData" and
// the device's spectrum property. May be called on any thread.
class MusicOutput
{
public:
    virtual ~MusicOutput() = default;
    // The page event "OnRGBMusicData" with `text`.
    virtual void sendVisualisation(const QString &text) = 0;
    // DeviceFunctions::writePropertyForVYS(deviceKey, index, levels, length).
    virtual void writeLevels(const QString &deviceKey, const QString &index, const QString &levels,
                             const QString &length) = 0;
};

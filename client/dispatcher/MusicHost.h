#pragma once
#include <QString>
#include <QStringList>

// The music player as "RGBMusicPlay", "PlayAudio" and "GetMusicInfo" use
// it. GUI thread only.
class MusicHost
{
public:
    virtual ~MusicHost() = default;

    // A player event with its argument texts: "PlayMusic" (Url, Ver),
    // "PauseMusic", "ResumeMusic", "PlayLoopMusic" (none), "SeekPosition"
    // (the position as a decimal integer text), "SetMute" and
    // "SetPlayerVolume" (L, R).
    virtual void musicEvent(const QString &event, const QStringList &arguments) = 0;
    // The player's information text ("GetMusicInfo").
    virtual QString musicInfo() = 0;
};

// A window that creates no player: events do nothing and the information
// text is empty.
class NoMusic : public MusicHost
{
public:
    void musicEvent(const QString &, const QStringList &) override {}
    QString musicInfo() override { return QString(); }
};

#pragma once
#include "client/music/AudioEngine.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class MusicOutput;
class Sleeper;

// The music player behind the page's music functions. It plays one file
// through an AudioEngine and, on every refresh while the engine plays,
// sends the page "OnRGBMusicData" with "VisualizeMusice(<json>)" and writes
// 40 spectrum levels (property "7", 40 bytes) to the device named by the
// last SetSource. All slots and the refresh timer run on the thread that
// owns the object (the GUI thread); `musicInfo` blocks it for one second.
class AudioData : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRefreshInterval = 50; // ms
    static constexpr int kLevelCount = 40;
    static constexpr int kLoopEnd = 5000;       // ms
    static constexpr int kLoopCycles = 100;
    static constexpr int kInfoPause = 1000;     // ms

    // Nothing is owned; all three outlive the player.
    AudioData(AudioEngine &engine, MusicOutput &output, Sleeper &sleeper, QObject *parent = nullptr);

    // The music visualisation JSON of the last refresh.
    QString pcmData() const;
    // Reads tags, stream length and volume, waits one second, and returns
    // the music information JSON.
    QString musicInfo();

    // The page's music events ("PlayMusic" (Url, Ver), "PauseMusic",
    // "ResumeMusic", "PlayLoopMusic", "SeekPosition" (ms), "SetMute" and
    // "SetPlayerVolume" (L, R)); other names do nothing.
    void runEvent(const QString &event, const QStringList &arguments);

    bool isPlaying() const { return m_playing; }
    int refreshCount() const { return m_refreshCount; }
    QTimer &refreshTimer() { return m_timer; }

public slots:
    void SetSource(const QString &source, const QString &ver);
    void setSourceHTTP() {}
    void SetMute(const QString &left, const QString &right);
    void SetPlayerVolume(const QString &left, const QString &right);
    void PlayMusic();
    void stopMusic();
    void pauseMusic();
    void ResumeMusic();
    void PlayLoopMusic();
    void seekPosition(int milliseconds);
    void refreshDatas();

private:
    static QString twoDigits(unsigned value);
    QString spectrumLevels() const;

    AudioEngine &m_engine;
    MusicOutput &m_output;
    Sleeper &m_sleeper;
    QTimer m_timer;

    AudioTags m_tags;
    AudioTime m_length;
    QString m_deviceKey;
    QString m_source;
    int m_leftVolume = 0;
    int m_rightVolume = 0;
    AudioSpectrum m_spectrum;
    qint64 m_position = 0;
    int m_refreshCount = 0;
    QString m_currentTime;
    unsigned m_songLength = 0;
    bool m_playing = false;
};

/*
 * Provides a fake AudioEngine whose answers come from public fields the test sets, and a fake
 * MusicOutput that keeps what it is sent. Each command the player gives the engine is recorded as
 * one text line in `calls`, in call order. Readings such as isPlaying, positionMs, tags and length
 * simply return those fields and record nothing. Tests compare `calls`, `events` and `writes` with
 * exact strings, so changing a recorded format here changes what every test expects.
 */
#pragma once
#include "client/music/AudioEngine.h"
#include "client/music/MusicOutput.h"
#include "tests/support/Sleepers.h"

#include <QStringList>

// An audio engine whose readings the test sets and whose calls it reads
// back, one line per call.
class TestAudioEngine : public AudioEngine
{
public:
    bool openResult = true;
    QString openError = QStringLiteral("no such file");
    bool playing = false;
    qint64 positionValue = 0;
    AudioSpectrum spectrumValue;
    AudioTags tagsValue;
    AudioTime lengthValue;
    int left = 0, right = 0;
    // Only commands and spectrum requests add lines; readings and errorText never do.
    QStringList calls;

    bool open(const QString &path) override { calls << QStringLiteral("open ") + path; return openResult; }
    QString errorText() const override { return openError; }
    void play() override { calls << QStringLiteral("play"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void resume() override { calls << QStringLiteral("resume"); }
    void stop() override { calls << QStringLiteral("stop"); }
    void loopPlay(int startMs, int endMs, int cycles) override
    {
        calls << QStringLiteral("loop %1 %2 %3").arg(startMs).arg(endMs).arg(cycles);
    }
    void seek(int ms) override { calls << QStringLiteral("seek %1").arg(ms); }
    bool isPlaying() const override { return playing; }
    // Built from the same positionValue as positionMs, so the two readings always agree.
    AudioTime position() const override { return AudioTime::fromMilliseconds(positionValue); }
    qint64 positionMs() const override { return positionValue; }
    int spectrumPoints() const override { return AudioSpectrum::kBands; }
    void spectrum(int windowType, AudioSpectrum *out) const override
    {
        // spectrum is const in the interface, but the request must still be recorded, so the
        // constness is cast away; the test then sees "spectrum <window type>".
        const_cast<TestAudioEngine *>(this)->calls << QStringLiteral("spectrum %1").arg(windowType);
        *out = spectrumValue;
    }
    AudioTags tags() const override { return tagsValue; }
    AudioTime length() const override { return lengthValue; }
    void setVolume(int l, int r) override
    {
        left = l;
        right = r;
        calls << QStringLiteral("volume %1 %2").arg(l).arg(r);
    }
    // Returns what setVolume last stored, or what the test put in left and right directly; no line
    // is recorded.
    void volume(int *l, int *r) const override { *l = left; *r = right; }
};

// Records page events and device writes.
class RecordingMusicOutput : public MusicOutput
{
public:
    QStringList events;
    // The four arguments joined with '|', e.g. "DEV-KEY-1|7|8,10|40".
    QStringList writes; // "key|index|levels|length"
    void sendVisualisation(const QString &text) override { events << text; }
    void writeLevels(const QString &key, const QString &index, const QString &levels, const QString &length) override
    {
        writes << key + QLatin1Char('|') + index + QLatin1Char('|') + levels + QLatin1Char('|') + length;
    }
};

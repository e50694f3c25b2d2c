#pragma once
#include <QByteArray>
#include <QString>

#include <array>

// A position or length split the way the player shows it.
struct AudioTime
{
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned milliseconds = 0; // 0..999
    static AudioTime fromMilliseconds(qint64 total);
};

// Tag texts of the open file, UTF-8; empty when the file has none.
struct AudioTags
{
    QByteArray artist, album, year, comment, trackNumber, genre, albumArtist, composer,
        originalArtist, copyright, url, encoder, publisher;
};

// One spectrum reading. Amplitudes are levels 0..255: 0 at or below the
// engine's floor (-80 dB), 255 at full scale (0 dB), linear in dB between.
// Phases are whole degrees, -180..180. Harmonic frequencies are the band
// centres in Hz (band 0 at 0 Hz, band 256 at half the sample rate); harmonic numbers are the band indices 0..511.
struct AudioSpectrum
{
    static constexpr int kBands = 257;
    std::array<int, 512> harmonicNumbers{};
    std::array<int, kBands> harmonicFrequencies{};
    std::array<int, 2 * kBands> amplitudes{}; // left bands, then right bands
    std::array<int, kBands> leftPhases{};
    std::array<int, kBands> rightPhases{};
};

// The audio player engine behind AudioData. Every call is made on the
// thread that owns the player (the GUI thread) and returns at once, except
// `open`, which waits until the file is ready or has failed. Before a
// successful `open`, play operations do nothing, `isPlaying` is false and
// readings are zero.
class AudioEngine
{
public:
    virtual ~AudioEngine() = default;

    // Opens a file, detecting its format; the previous file is closed.
    // False on failure, with `errorText` saying why.
    virtual bool open(const QString &path) = 0;
    virtual QString errorText() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0; // the next play starts from the beginning
    // Plays [startMs, endMs) `cycles` times, then plays on to the end.
    virtual void loopPlay(int startMs, int endMs, int cycles) = 0;
    virtual void seek(int milliseconds) = 0; // from the beginning

    virtual bool isPlaying() const = 0;
    virtual AudioTime position() const = 0;
    virtual qint64 positionMs() const = 0;

    // Fills `spectrum` with the latest reading for `windowType` (the player
    // asks for 7). The engine reports how many bands it delivers per channel.
    virtual int spectrumPoints() const = 0;
    virtual void spectrum(int windowType, AudioSpectrum *spectrum) const = 0;

    virtual AudioTags tags() const = 0;
    virtual AudioTime length() const = 0;

    // Volumes per channel in percent, 0..100.
    virtual void setVolume(int left, int right) = 0;
    virtual void volume(int *left, int *right) const = 0;
};

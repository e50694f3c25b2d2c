#pragma once
#include "client/music/AudioEngine.h"
#include "platform/ThreadHandOff.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstTagList GstTagList;

class MusicFile;

// The AudioEngine on GStreamer: playbin with a filter bin
// (audioconvert ! spectrum ! audiopanorama ! audioconvert).
//
// Spectrum: the "spectrum" element, 257 bands per channel, every 50 ms,
// floor -80 dB; magnitudes become levels 0..255 (AudioSpectrum), a mono
// file gives the same levels on both channels. The element has a fixed
// window, so the window type asked for is not used.
// Volume: the louder channel sets playbin's volume, audiopanorama lowers
// the other one.
// Tags: read from the file itself (FileTagReader), since GStreamer maps
// some frames to none of its tags (ID3 TOPE, WXXX, WOAR); for a format the
// reader does not know, the stream's tag messages (the first value wins).
// Each text is cut to 64 KiB.
// Errors: `errorText` is the first error since the last `open`, the cause
// rather than the failures that follow from it.
// The file is opened once (MusicFile), kept open until the next `open`, and
// both played (through /proc/self/fd, the very file opened) and read for
// tags from that descriptor.
// What is no regular file (a named pipe, a device, a folder) is refused
// with "not a regular file", without waiting for a pipe's writer.
// Loop play: segment seeks, re-issued on each segment end on this object's
// thread; after the last cycle a plain seek lets playback run on.
//
// Bus messages are taken synchronously on GStreamer's threads: readings
// are kept under a lock; work that changes the pipeline is handed to this
// object's thread.
class GStreamerEngine : public QObject, public AudioEngine
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxTagBytes = 64 * 1024;
    static constexpr int kSpectrumInterval = 50; // ms
    static constexpr int kFloorDb = -80;

    // `sinkFactory`: the audio sink element to use. Empty: the system's
    // audio output when it can be opened, else a null sink that plays in
    // real time (machines without a sound device).
    explicit GStreamerEngine(const QString &sinkFactory = QString(), QObject *parent = nullptr);
    ~GStreamerEngine() override;

    // False when GStreamer or one of the elements is missing; every call
    // then does nothing and `open` fails with a text saying so.
    bool isUsable() const { return m_pipeline != nullptr; }
    // The sink element's factory name in use ("fakesink" for the null sink).
    QString sinkName() const { return m_sinkName; }

    bool open(const QString &path) override;
    QString errorText() const override;
    void play() override;
    void pause() override;
    void resume() override;
    void stop() override;
    void loopPlay(int startMs, int endMs, int cycles) override;
    void seek(int milliseconds) override;
    bool isPlaying() const override;
    AudioTime position() const override;
    qint64 positionMs() const override;
    int spectrumPoints() const override { return AudioSpectrum::kBands; }
    void spectrum(int windowType, AudioSpectrum *spectrum) const override;
    AudioTags tags() const override;
    AudioTime length() const override;
    void setVolume(int left, int right) override;
    void volume(int *left, int *right) const override;

    // Maps a magnitude in dB to the level 0..255 (see above).
    static int levelForDb(double db);

signals:
    void spectrumUpdated();  // a new spectrum reading arrived
    void segmentEnded();     // one loop cycle ended
    void finished();         // the end of the stream was reached
    void failed();           // the pipeline reported an error

private:
    friend struct GStreamerBus;
    // GStreamer's thread: handleMessage between the hand-over's two ends.
    void takeMessage(GstMessage *message);
    void handleMessage(GstMessage *message);
    void takeSpectrum(GstMessage *message);
    void continueLoop();
    bool setState(int state);
    void applyVolume();

    GstElement *m_pipeline = nullptr;
    GstElement *m_panorama = nullptr;
    GstElement *m_spectrumElement = nullptr;
    QString m_sinkName;
    bool m_opened = false;
    bool m_wantPlaying = false;
    int m_left = 100;
    int m_right = 100;
    int m_loopStart = 0;
    int m_loopEnd = 0;
    int m_loopCyclesLeft = 0;
    std::optional<AudioTags> m_fileTags; // written by open, on this object's thread
    std::unique_ptr<MusicFile> m_file;   // what the pipeline plays; replaced by open once it is stopped

    // Guards what the bus handler writes. A standard lock, not Qt's: the
    // thread sanitizer sees only its own.
    mutable std::mutex m_mutex;
    QString m_error;
    GstTagList *m_tags = nullptr;
    AudioSpectrum m_latest;
    bool m_ended = false;

    // For the thread sanitizer only (nothing is stored or read): orders the
    // bus handler after the constructor and the destructor after every bus
    // handler. Released by the constructor and at the end of each handler,
    // acquired at the start of each handler and by the destructor once the
    // streaming threads are joined. GStreamer gives that order with locks
    // and thread starts inside GLib, which the sanitizer does not see.
    ThreadHandOff m_busHandOff;
};

// The GStreamer engine on files the test writes: WAV files with a sine of
// known frequency per channel and RIFF INFO tags, and MP3 and OGG files
// encoded by GStreamer itself.
#include "AudioFiles.h"
#include "TestAudioEngine.h"

#include "client/music/AudioData.h"
#include "client/music/GStreamerEngine.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace AudioFiles;

namespace {

int peakBand(const AudioSpectrum &s, int channel)
{
    const auto first = s.amplitudes.begin() + channel * AudioSpectrum::kBands;
    return int(std::max_element(first, first + AudioSpectrum::kBands) - first);
}

} // namespace

class TestGStreamerEngine : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString sine;

    // Waits for the end of playing; true when it came at the file's length
    // (at most `slackMs` before it) and the engine no longer plays.
    static bool finishesAtTheEnd(const GStreamerEngine &engine, QSignalSpy &finished, int slackMs)
    {
        while (finished.isEmpty())
            if (!finished.wait(60000))
                return false;
        const AudioTime length = engine.length();
        const qint64 lengthMs = (length.minutes * 60 + length.seconds) * 1000 + length.milliseconds;
        const qint64 endMs = engine.positionMs();
        if (endMs <= lengthMs && endMs >= lengthMs - slackMs && !engine.isPlaying())
            return true;
        qWarning("playing ended at %lld ms of %lld ms", endMs, lengthMs);
        return false;
    }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        QVERIFY(dir.isValid());
        sine = writeFile(dir, "sine 1000 Hz.wav",
                         sineWav(1000.0, 3000,
                                 {{"IART", "Test Artist"}, {"IPRD", "Test Album"}, {"ICMT", "A comment"},
                                  {"IGNR", "Ambient"}, {"ICOP", "(c) Tavro"}, {"INAM", "Sine"}}));
        QVERIFY(!sine.isEmpty());
    }

    void levelScale_data()
    {
        QTest::addColumn<double>("db");
        QTest::addColumn<int>("level");
        QTest::newRow("floor") << -80.0 << 0;
        QTest::newRow("below the floor") << -120.0 << 0;
        QTest::newRow("full scale") << 0.0 << 255;
        QTest::newRow("above full scale") << 6.0 << 255;
        QTest::newRow("half way") << -40.0 << 128;
        QTest::newRow("not a number") << double(NAN) << 0;
    }
    void levelScale()
    {
        QFETCH(double, db);
        QFETCH(int, level);
        QCOMPARE(GStreamerEngine::levelForDb(db), level);
    }

    void opensAndReadsTagsAndLength()
    {
        GStreamerEngine engine;
        QVERIFY2(engine.isUsable(), qPrintable(engine.errorText()));
        QVERIFY2(engine.open(sine), qPrintable(engine.errorText()));
        const AudioTags tags = engine.tags();
        QCOMPARE(tags.artist, QByteArray("Test Artist"));
        QCOMPARE(tags.album, QByteArray("Test Album"));
        QCOMPARE(tags.comment, QByteArray("A comment"));
        QCOMPARE(tags.genre, QByteArray("Ambient"));
        QCOMPARE(tags.copyright, QByteArray("(c) Tavro"));
        const AudioTime length = engine.length();
        QCOMPARE(length.minutes, 0u);
        QCOMPARE(length.seconds, 3u);
        QCOMPARE(length.milliseconds, 0u);
        QVERIFY(!engine.isPlaying());
    }

    void seeksAndReportsPosition()
    {
        GStreamerEngine engine;
        QVERIFY(engine.open(sine));
        engine.seek(1500);
        QCOMPARE(engine.positionMs(), qint64(1500));
        const AudioTime at = engine.position();
        QCOMPARE(at.seconds, 1u);
        QCOMPARE(at.milliseconds, 500u);
    }

    void playsAndItsSpectrumPeaksAtEachChannelsSine_data()
    {
        QTest::addColumn<QVector<double>>("channels"); // the file's sine per channel
        QTest::addColumn<double>("left");              // the sines the two spectra must show
        QTest::addColumn<double>("right");
        QTest::newRow("stereo, 1000 Hz left, 3000 Hz right") << QVector<double>{1000, 3000} << 1000.0 << 3000.0;
        QTest::newRow("stereo, 3000 Hz left, 1000 Hz right") << QVector<double>{3000, 1000} << 3000.0 << 1000.0;
        QTest::newRow("mono: the same on both") << QVector<double>{1000} << 1000.0 << 1000.0;
    }
    // Plays on the real-time sink the machine offers (the null sink without
    // a sound device); each channel's spectrum peaks in the band holding
    // that channel's sine and is low at the other channel's.
    void playsAndItsSpectrumPeaksAtEachChannelsSine()
    {
        QFETCH(QVector<double>, channels);
        QFETCH(double, left);
        QFETCH(double, right);
        const QString path = writeFile(dir, QStringLiteral("sines %1.wav").arg(QTest::currentDataTag()),
                                       sinesWav(channels, 3000, {}));
        QVERIFY(!path.isEmpty());
        GStreamerEngine engine;
        QVERIFY(engine.open(path));
        engine.seek(1000);
        QSignalSpy readings(&engine, &GStreamerEngine::spectrumUpdated);
        engine.play();
        QVERIFY(engine.isPlaying());
        // The analysis runs ahead of the sink's clock: wait for readings
        // until the reported position has moved past the seek.
        while (readings.size() < 4 || engine.positionMs() <= 1000)
            QVERIFY(readings.wait(10000));
        AudioSpectrum s;
        engine.spectrum(7, &s);
        // Bands are centred on multiples of rate / 512 (86.1 Hz).
        const auto band = [](double hz) { return int(std::lround(hz / (kRate / 2.0 / (AudioSpectrum::kBands - 1)))); };
        QCOMPARE(band(1000), 12);
        QCOMPARE(band(3000), 35);
        QCOMPARE(peakBand(s, 0), band(left));
        QCOMPARE(peakBand(s, 1), band(right));
        const auto level = [&s](int channel, int index) {
            return s.amplitudes[size_t(channel * AudioSpectrum::kBands + index)];
        };
        QVERIFY(level(0, band(left)) > 150);
        QVERIFY(level(1, band(right)) > 150);
        if (left != right) {
            QVERIFY(level(0, band(right)) < 50);
            QVERIFY(level(1, band(left)) < 50);
        }
        QVERIFY(level(0, band(left) + 40) < 50);
        QVERIFY(std::abs(s.harmonicFrequencies[size_t(band(1000))] - 1000) <= 43);
        engine.pause();
        QVERIFY(!engine.isPlaying());
    }

    // Loop play as fast as the machine goes (a sink that does not wait for a
    // clock): the range is played the number of times asked, then playback
    // runs on and ends at the end of the file, in each format.
    void loopPlayRepeatsThenPlaysOnToTheEnd_data()
    {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("slackMs");
        QTest::newRow("WAV") << "wavenc" << "wav" << 0;
        // The length an MP3 declares holds one frame (576 samples at 8 kHz)
        // that the decoder leaves out.
        QTest::newRow("MP3") << "lamemp3enc ! xingmux" << "mp3" << 72;
        QTest::newRow("OGG") << "vorbisenc ! oggmux" << "ogg" << 0;
    }
    void loopPlayRepeatsThenPlaysOnToTheEnd()
    {
        QFETCH(QString, encoder);
        QFETCH(QString, suffix);
        QFETCH(int, slackMs);
        const QString path = dir.filePath("loop." + suffix);
        const QString failure = encodeSine(encoder, 1500, path);
        if (!failure.isEmpty())
            QSKIP(qPrintable("cannot write the test file (" + encoder + "): " + failure));
        GStreamerEngine engine(QStringLiteral("fakesink"));
        QVERIFY(engine.open(path));
        QSignalSpy cycles(&engine, &GStreamerEngine::segmentEnded);
        QSignalSpy finished(&engine, &GStreamerEngine::finished);
        engine.loopPlay(0, 500, 4);
        QVERIFY(finishesAtTheEnd(engine, finished, slackMs));
        QCOMPARE(cycles.size(), 4);
    }

    // The player's loop (the first five seconds, 100 times) on a file a
    // little longer: after the last cycle the rest of the file plays.
    void playerLoopPlaysOnToTheEnd()
    {
        const QString path = dir.filePath("player loop.wav");
        QVERIFY2(encodeSine("wavenc", 6000, path).isEmpty(), "cannot write the test file");
        GStreamerEngine engine(QStringLiteral("fakesink"));
        RecordingMusicOutput output;
        NoPause noPause;
        AudioData player(engine, output, noPause);
        player.SetSource(path, "K");
        QSignalSpy cycles(&engine, &GStreamerEngine::segmentEnded);
        QSignalSpy finished(&engine, &GStreamerEngine::finished);
        player.PlayLoopMusic();
        QVERIFY(finishesAtTheEnd(engine, finished, 0));
        QCOMPARE(cycles.size(), AudioData::kLoopCycles);
    }

    void openFailuresAreReportedAndLaterCallsGoOn_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not audio") << QByteArray("this is not a sound file\n").repeated(100);
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("cut-off header") << sineWav(440, 100, {}).left(30);
    }
    void openFailuresAreReportedAndLaterCallsGoOn()
    {
        QFETCH(QByteArray, bytes);
        const QString bad = writeFile(dir, "bad.wav", bytes);
        GStreamerEngine engine;
        QVERIFY(!engine.open(bad));
        QVERIFY(!engine.errorText().isEmpty());
        engine.play();
        QVERIFY(!engine.isPlaying());
        QVERIFY(!engine.open(dir.filePath("missing.wav")));
        QVERIFY(!engine.errorText().isEmpty());
        QVERIFY(engine.open(sine));
        QCOMPARE(engine.tags().artist, QByteArray("Test Artist"));
    }

    void emptyAndHugeTags()
    {
        const QString path = writeFile(
            dir, "tags.wav", sineWav(440, 200, {{"IART", QByteArray(1 << 20, 'a')}, {"ICMT", ""}, {"IGNR", "G"}}));
        GStreamerEngine engine;
        QVERIFY(engine.open(path));
        const AudioTags tags = engine.tags();
        QCOMPARE(tags.artist.size(), int(GStreamerEngine::kMaxTagBytes));
        QVERIFY(tags.comment.isEmpty());
        QCOMPARE(tags.genre, QByteArray("G"));
    }

    void volumePerChannel()
    {
        GStreamerEngine engine;
        QVERIFY(engine.open(sine));
        engine.setVolume(100, 40);
        int left = 0, right = 0;
        engine.volume(&left, &right);
        QCOMPARE(left, 100);
        QCOMPARE(right, 40);
        engine.setVolume(-5, 500);
        engine.volume(&left, &right);
        QCOMPARE(left, 0);
        QCOMPARE(right, 100);
    }
};

QTEST_GUILESS_MAIN(TestGStreamerEngine)
#include "tst_gstreamerengine.moc"

// The GStreamer engine on WAV files the test writes: a sine of known
// frequency with RIFF INFO tags.
#include "client/music/GStreamerEngine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRate = 44100;

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray chunk(const char *id, QByteArray data)
{
    QByteArray out = QByteArray(id, 4) + le32(quint32(data.size())) + data;
    if (data.size() % 2)
        out.append('\0');
    return out;
}

// 16-bit stereo PCM: a sine of `frequency` Hz at half scale on both
// channels, with the INFO entries given (id, text).
QByteArray sineWav(double frequency, int milliseconds, const QList<QPair<QByteArray, QByteArray>> &info)
{
    const int frames = kRate * milliseconds / 1000;
    QByteArray pcm;
    pcm.reserve(frames * 4);
    for (int i = 0; i < frames; ++i) {
        const auto sample = qint16(std::lround(16384.0 * std::sin(2.0 * M_PI * frequency * i / kRate)));
        pcm += le16(quint16(sample));
        pcm += le16(quint16(sample));
    }
    const QByteArray format = le16(1) + le16(2) + le32(kRate) + le32(kRate * 4) + le16(4) + le16(16);
    QByteArray list("INFO");
    for (const auto &entry : info)
        list += chunk(entry.first.constData(), entry.second + '\0');
    const QByteArray body = QByteArray("WAVE") + chunk("fmt ", format) + chunk("LIST", list) + chunk("data", pcm);
    return QByteArray("RIFF") + le32(quint32(body.size())) + body;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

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

private slots:
    void initTestCase()
    {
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

    // Plays on the real-time sink the machine offers (the null sink without
    // a sound device); the spectrum peaks in the band holding 1000 Hz.
    void playsAndItsSpectrumPeaksAtTheSine()
    {
        GStreamerEngine engine;
        QVERIFY(engine.open(sine));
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
        // Bands are centred on multiples of rate / 512 (86.1 Hz): 1000 Hz is nearest band 12.
        const int expected = int(std::lround(1000.0 / (kRate / 2.0 / (AudioSpectrum::kBands - 1))));
        QCOMPARE(expected, 12);
        QCOMPARE(peakBand(s, 0), expected);
        QCOMPARE(peakBand(s, 1), expected);
        QVERIFY(s.amplitudes[size_t(expected)] > 150);
        QVERIFY(s.amplitudes[size_t(expected + 40)] < 50);
        QVERIFY(s.harmonicFrequencies[size_t(expected)] <= 1000 + 43);
        QVERIFY(s.harmonicFrequencies[size_t(expected)] >= 1000 - 43);
        engine.pause();
        QVERIFY(!engine.isPlaying());
    }

    // Loop play as fast as the machine goes: the range is played the number
    // of times asked, then playback runs on to the end of the file.
    void loopPlayRepeatsThenPlaysOn()
    {
        GStreamerEngine engine(QStringLiteral("fakesink"));
        QVERIFY(engine.open(sine));
        QSignalSpy cycles(&engine, &GStreamerEngine::segmentEnded);
        QSignalSpy finished(&engine, &GStreamerEngine::finished);
        engine.loopPlay(0, 200, 3);
        while (finished.isEmpty())
            QVERIFY(finished.wait(20000));
        QCOMPARE(cycles.size(), 3);
        QVERIFY(!engine.isPlaying());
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

#include "client/music/AudioData.h"

#include "client/music/MusicOutput.h"
#include "platform/Sleeper.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

AudioTime AudioTime::fromMilliseconds(qint64 total)
{
    AudioTime time;
    if (total <= 0)
        return time;
    time.minutes = unsigned(total / 60000);
    time.seconds = unsigned(total / 1000 % 60);
    time.milliseconds = unsigned(total % 1000);
    return time;
}

AudioData::AudioData(AudioEngine &engine, MusicOutput &output, Sleeper &sleeper, QObject *parent)
    : QObject(parent), m_engine(engine), m_output(output), m_sleeper(sleeper)
{
    m_timer.setInterval(kRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &AudioData::refreshDatas);
}

void AudioData::SetSource(const QString &source, const QString &ver)
{
    m_deviceKey = ver;
    m_source = source;
    if (!m_engine.open(source))
        qDebug() << "file open failed" << source << m_engine.errorText();
}

void AudioData::SetMute(const QString &left, const QString &right)
{
    m_engine.setVolume(left.toInt(), right.toInt());
}

void AudioData::SetPlayerVolume(const QString &left, const QString &right) { SetMute(left, right); }

void AudioData::PlayMusic()
{
    m_engine.play();
    m_timer.start();
    m_playing = true;
}

void AudioData::stopMusic()
{
    m_engine.stop();
    m_timer.stop();
    m_playing = false;
}

void AudioData::pauseMusic()
{
    m_engine.pause();
    m_timer.stop();
    m_playing = false;
}

void AudioData::ResumeMusic()
{
    m_engine.resume();
    m_timer.start();
    m_playing = true;
}

void AudioData::PlayLoopMusic() { m_engine.loopPlay(0, kLoopEnd, kLoopCycles); }

void AudioData::seekPosition(int milliseconds) { m_engine.seek(milliseconds); }

void AudioData::runEvent(const QString &event, const QStringList &arguments)
{
    const auto argument = [&](int i) { return arguments.value(i); };
    if (event == QLatin1String("PlayMusic")) {
        SetSource(argument(0), argument(1));
        PlayMusic();
    } else if (event == QLatin1String("PauseMusic")) {
        pauseMusic();
    } else if (event == QLatin1String("ResumeMusic")) {
        ResumeMusic();
    } else if (event == QLatin1String("PlayLoopMusic")) {
        PlayLoopMusic();
    } else if (event == QLatin1String("SeekPosition")) {
        seekPosition(argument(0).toInt());
    } else if (event == QLatin1String("SetMute")) {
        SetMute(argument(0), argument(1));
    } else if (event == QLatin1String("SetPlayerVolume")) {
        SetPlayerVolume(argument(0), argument(1));
    }
}

QString AudioData::twoDigits(unsigned value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); }

void AudioData::refreshDatas()
{
    ++m_refreshCount;
    if (!m_engine.isPlaying())
        return;
    const AudioTime now = m_engine.position();
    m_currentTime = twoDigits(now.minutes) + QLatin1Char(':') + twoDigits(now.seconds);
    m_position = m_engine.positionMs();
    m_engine.spectrum(7, &m_spectrum);

    m_output.sendVisualisation(QStringLiteral("VisualizeMusice(") + pcmData() + QLatin1Char(')'));
    m_output.writeLevels(m_deviceKey, QStringLiteral("7"), spectrumLevels(), QString::number(kLevelCount));
}

// Amplitudes 8, 16, ..., 320 of the left-then-right amplitude list.
QString AudioData::spectrumLevels() const
{
    QStringList levels;
    for (int i = 1; i <= kLevelCount; ++i)
        levels << QString::number(m_spectrum.amplitudes[size_t(8 * i)], 16);
    return levels.join(QLatin1Char(','));
}

QString AudioData::pcmData() const
{
    QJsonArray left, right;
    for (int i = 0; i < AudioSpectrum::kBands; ++i) {
        left.append(m_spectrum.amplitudes[size_t(i)]);
        right.append(m_spectrum.amplitudes[size_t(AudioSpectrum::kBands + i)]);
    }
    QJsonObject json;
    json.insert(QStringLiteral("LeftChannel"), left);
    json.insert(QStringLiteral("RightChannel"), right);
    json.insert(QStringLiteral("CurTime"), m_currentTime);
    json.insert(QStringLiteral("Position"), double(m_position));
    json.insert(QStringLiteral("SeekTime"), QString::number(m_songLength));
    json.insert(QStringLiteral("Rotate"), QString::number(m_refreshCount));
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
}

QString AudioData::musicInfo()
{
    m_tags = m_engine.tags();
    m_length = m_engine.length();
    m_engine.volume(&m_leftVolume, &m_rightVolume);
    m_sleeper.pause(kInfoPause);
    // The milliseconds are already milliseconds: they are added unscaled.
    m_songLength = (m_length.minutes * 60 + m_length.seconds) * 1000 + m_length.milliseconds;

    const auto text = [](const QByteArray &utf8) { return QString::fromUtf8(utf8); };
    QJsonObject json;
    json.insert(QStringLiteral("Title"), QFileInfo(m_source).fileName());
    json.insert(QStringLiteral("Artist"), text(m_tags.artist));
    json.insert(QStringLiteral("Album"), text(m_tags.album));
    json.insert(QStringLiteral("Year"), text(m_tags.year));
    json.insert(QStringLiteral("Comment"), text(m_tags.comment));
    json.insert(QStringLiteral("TrackNum"), text(m_tags.trackNumber));
    json.insert(QStringLiteral("Genre"), text(m_tags.genre));
    json.insert(QStringLiteral("AlbumArtist"), text(m_tags.albumArtist));
    json.insert(QStringLiteral("Composer"), text(m_tags.composer));
    json.insert(QStringLiteral("OriginalArtist"), text(m_tags.originalArtist));
    json.insert(QStringLiteral("Copyright"), text(m_tags.copyright));
    json.insert(QStringLiteral("URL"), text(m_tags.url));
    json.insert(QStringLiteral("Encoder"), text(m_tags.encoder));
    json.insert(QStringLiteral("Publisher"), text(m_tags.publisher));
    json.insert(QStringLiteral("LeftVolume"), QString::number(m_leftVolume));
    json.insert(QStringLiteral("RightVolume"), QString::number(m_rightVolume));
    json.insert(QStringLiteral("Time"), twoDigits(m_length.minutes) + QLatin1Char(':') + twoDigits(m_length.seconds));
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
}

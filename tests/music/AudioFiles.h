#pragma once
// Music files written by the tests: WAV byte by byte (a sine per channel,
// RIFF INFO entries), MP3 and OGG encoded by GStreamer itself.
#include <gst/gst.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>

#include <cmath>

namespace AudioFiles {

constexpr int kRate = 44100;

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray chunk(const char *id, QByteArray data)
{
    QByteArray out = QByteArray(id, 4) + le32(quint32(data.size())) + data;
    if (data.size() % 2)
        out.append('\0');
    return out;
}

using InfoEntries = QList<QPair<QByteArray, QByteArray>>;

// 16-bit PCM with one channel per frequency given: a sine of that many Hz
// at half scale, with the INFO entries given (id, text).
inline QByteArray sinesWav(const QVector<double> &frequencies, int milliseconds, const InfoEntries &info)
{
    const int frames = kRate * milliseconds / 1000;
    const auto channels = quint16(frequencies.size());
    QByteArray pcm;
    pcm.reserve(frames * 2 * channels);
    for (int i = 0; i < frames; ++i) {
        for (double frequency : frequencies) {
            const auto sample = qint16(std::lround(16384.0 * std::sin(2.0 * M_PI * frequency * i / kRate)));
            pcm += le16(quint16(sample));
        }
    }
    const QByteArray format = le16(1) + le16(channels) + le32(kRate) + le32(quint32(kRate * 2 * channels))
        + le16(quint16(2 * channels)) + le16(16);
    QByteArray list("INFO");
    for (const auto &entry : info)
        list += chunk(entry.first.constData(), entry.second + '\0');
    const QByteArray body = QByteArray("WAVE") + chunk("fmt ", format) + chunk("LIST", list) + chunk("data", pcm);
    return QByteArray("RIFF") + le32(quint32(body.size())) + body;
}

// The same sine on both channels of a stereo file.
inline QByteArray sineWav(double frequency, int milliseconds, const InfoEntries &info)
{
    return sinesWav({frequency, frequency}, milliseconds, info);
}

// Encodes `milliseconds` of a mono 440 Hz sine at a low rate (little to
// decode) into `path` through `encoder`, a GStreamer pipeline description.
// Empty on success, else why not.
inline QString encodeSine(const QString &encoder, int milliseconds, const QString &path)
{
    constexpr int rate = 8000;
    const QString description = QStringLiteral("audiotestsrc wave=sine freq=440 num-buffers=%1 samplesperbuffer=%2"
                                               " ! audio/x-raw,rate=%3,channels=1 ! audioconvert ! %4"
                                               " ! filesink location=\"%5\"")
                                    .arg(milliseconds / 10)
                                    .arg(rate / 100)
                                    .arg(rate)
                                    .arg(encoder, path);
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
    if (!pipeline || err) {
        const QString why = err ? QString::fromUtf8(err->message) : QStringLiteral("no pipeline");
        g_clear_error(&err);
        if (pipeline)
            gst_object_unref(pipeline);
        return why;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    QString why;
    if (!end)
        why = QStringLiteral("encoding did not finish");
    else if (GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR)
        why = QStringLiteral("encoding failed");
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return why;
}

inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

} // namespace AudioFiles

#include "client/music/GStreamerEngine.h"

#include "client/music/FileTagReader.h"
#include "client/music/MusicFile.h"

#include <gst/gst.h>

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>

namespace {

bool initGStreamer(QString *error)
{
    static std::once_flag once;
    static bool ok = false;
    static QString failure;
    std::call_once(once, [] {
        GError *err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err);
        if (!ok)
            failure = err ? QString::fromUtf8(err->message) : QStringLiteral("GStreamer did not start");
        g_clear_error(&err);
    });
    if (!ok && error)
        *error = failure;
    return ok;
}

GstElement *makeElement(const char *factory, const char *name = nullptr)
{
    return gst_element_factory_make(factory, name);
}

// The system's audio output when it opens, else a real-time null sink.
// The caller owns the reference returned (never floating).
GstElement *makeSink(const QString &factory, QString *name)
{
    if (!factory.isEmpty()) {
        *name = factory;
        GstElement *sink = makeElement(factory.toUtf8().constData());
        return sink ? GST_ELEMENT(gst_object_ref_sink(sink)) : nullptr;
    }
    if (GstElement *sink = makeElement("autoaudiosink")) {
        gst_object_ref_sink(sink);
        const bool opens = gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        gst_element_set_state(sink, GST_STATE_NULL);
        if (opens) {
            *name = QStringLiteral("autoaudiosink");
            return sink;
        }
        gst_object_unref(sink);
    }
    *name = QStringLiteral("fakesink");
    GstElement *sink = makeElement("fakesink");
    if (!sink)
        return nullptr;
    g_object_set(sink, "sync", TRUE, nullptr);
    return GST_ELEMENT(gst_object_ref_sink(sink));
}

// audioconvert ! spectrum ! audiopanorama ! audioconvert, as one element.
GstElement *makeFilter(GstElement **spectrum, GstElement **panorama)
{
    GstElement *bin = gst_bin_new("filter");
    GstElement *in = makeElement("audioconvert");
    *spectrum = makeElement("spectrum");
    *panorama = makeElement("audiopanorama");
    GstElement *out = makeElement("audioconvert");
    if (!in || !*spectrum || !*panorama || !out) {
        for (GstElement *e : {in, *spectrum, *panorama, out})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    g_object_set(*spectrum, "bands", guint(AudioSpectrum::kBands), "threshold", GStreamerEngine::kFloorDb,
                 "interval", guint64(GStreamerEngine::kSpectrumInterval) * GST_MSECOND, "post-messages", TRUE,
                 "message-magnitude", TRUE, "message-phase", TRUE, "multi-channel", TRUE, nullptr);
    g_object_set(*panorama, "method", 1 /* simple: lower one channel */, nullptr);
    gst_bin_add_many(GST_BIN(bin), in, *spectrum, *panorama, out, nullptr);
    gst_element_link_many(in, *spectrum, *panorama, out, nullptr);
    GstPad *sink = gst_element_get_static_pad(in, "sink");
    GstPad *src = gst_element_get_static_pad(out, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
    gst_object_unref(sink);
    gst_object_unref(src);
    return bin;
}

QByteArray stringTag(const GstTagList *tags, const char *name)
{
    gchar *value = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, name, &value))
        return QByteArray();
    QByteArray text = FileTagReader::cutUtf8(QByteArray(value), int(GStreamerEngine::kMaxTagBytes));
    g_free(value);
    return text;
}

QByteArray yearTag(const GstTagList *tags)
{
    if (!tags)
        return QByteArray();
    GstDateTime *dateTime = nullptr;
    if (gst_tag_list_get_date_time(tags, GST_TAG_DATE_TIME, &dateTime)) {
        const int year = gst_date_time_has_year(dateTime) ? gst_date_time_get_year(dateTime) : 0;
        gst_date_time_unref(dateTime);
        if (year > 0)
            return QByteArray::number(year);
    }
    GDate *date = nullptr;
    if (gst_tag_list_get_date(tags, GST_TAG_DATE, &date)) {
        const int year = g_date_valid(date) ? g_date_get_year(date) : 0;
        g_date_free(date);
        if (year > 0)
            return QByteArray::number(year);
    }
    return QByteArray();
}

// Spectrum message fields are lists, and with several channels an array
// holding one list per channel.
guint valueCount(const GValue *v)
{
    if (v && GST_VALUE_HOLDS_LIST(v))
        return gst_value_list_get_size(v);
    if (v && GST_VALUE_HOLDS_ARRAY(v))
        return gst_value_array_get_size(v);
    return 0;
}

const GValue *valueAt(const GValue *v, guint i)
{
    if (i >= valueCount(v))
        return nullptr;
    return GST_VALUE_HOLDS_LIST(v) ? gst_value_list_get_value(v, i) : gst_value_array_get_value(v, i);
}

const GValue *channelList(const GValue *field, guint channel)
{
    const guint count = valueCount(field);
    if (count == 0)
        return nullptr;
    const GValue *first = valueAt(field, 0);
    if (valueCount(first) == 0)
        return field; // one channel: the values themselves
    return valueAt(field, std::min(channel, count - 1));
}

float floatAt(const GValue *list, guint i)
{
    const GValue *value = valueAt(list, i);
    return value && G_VALUE_HOLDS_FLOAT(value) ? g_value_get_float(value) : 0.0f;
}

// What GStreamer's file source says when it cannot open a file.
QString openErrorText(int error)
{
    const bool missing = error == ENOENT || error == ENOTDIR;
    gchar *text = gst_error_get_message(GST_RESOURCE_ERROR,
                                        missing ? GST_RESOURCE_ERROR_NOT_FOUND : GST_RESOURCE_ERROR_OPEN_READ);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

} // namespace

struct GStreamerBus
{
    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer self)
    {
        static_cast<GStreamerEngine *>(self)->takeMessage(message);
        return GST_BUS_DROP;
    }
};

GStreamerEngine::GStreamerEngine(const QString &sinkFactory, QObject *parent) : QObject(parent)
{
    if (!initGStreamer(&m_error))
        return;
    GstElement *playbin = makeElement("playbin");
    GstElement *filter = playbin ? makeFilter(&m_spectrumElement, &m_panorama) : nullptr;
    GstElement *sink = filter ? makeSink(sinkFactory, &m_sinkName) : nullptr;
    if (!playbin || !filter || !sink) {
        m_error = QStringLiteral("GStreamer lacks playbin, spectrum, audiopanorama or an audio sink");
        for (GstElement *e : {playbin, filter})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        if (sink)
            gst_object_unref(sink);
        return;
    }
    // playbin takes the filter and sink; video and subtitles are not wanted.
    g_object_set(playbin, "audio-filter", filter, "audio-sink", sink, "flags", 0x2 /* audio only */, nullptr);
    gst_object_unref(sink); // playbin holds its own reference now
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(playbin));
    m_busHandOff.release();
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &GStreamerBus::onMessage, this, nullptr);
    gst_object_unref(bus);
}

GStreamerEngine::~GStreamerEngine()
{
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL); // joins the streaming threads
        GstBus *bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
        m_busHandOff.acquire(); // what the handlers did is seen from here on
    }
    if (m_tags)
        gst_tag_list_unref(m_tags);
}

// ---- bus (GStreamer's threads) -----------------------------------------------------------

void GStreamerEngine::takeMessage(GstMessage *message)
{
    m_busHandOff.acquire();
    handleMessage(message);
    m_busHandOff.release();
}

void GStreamerEngine::handleMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        {
            // The first error names the cause; the ones after it (a failed
            // state change...) only follow from it.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_error.isEmpty())
                m_error = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
        }
        g_clear_error(&err);
        QMetaObject::invokeMethod(this, &GStreamerEngine::failed, Qt::QueuedConnection);
        break;
    }
    case GST_MESSAGE_TAG: {
        GstTagList *tags = nullptr;
        gst_message_parse_tag(message, &tags);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_tags)
            m_tags = gst_tag_list_new_empty();
        gst_tag_list_insert(m_tags, tags, GST_TAG_MERGE_KEEP);
        gst_tag_list_unref(tags);
        break;
    }
    case GST_MESSAGE_EOS: {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        QMetaObject::invokeMethod(this, &GStreamerEngine::finished, Qt::QueuedConnection);
        break;
    }
    case GST_MESSAGE_SEGMENT_DONE:
        QMetaObject::invokeMethod(this, [this] { continueLoop(); }, Qt::QueuedConnection);
        break;
    case GST_MESSAGE_ELEMENT:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_spectrumElement))
            takeSpectrum(message);
        break;
    default:
        break;
    }
}

void GStreamerEngine::takeSpectrum(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "spectrum"))
        return;
    int rate = 0;
    if (GstPad *pad = gst_element_get_static_pad(m_spectrumElement, "sink")) {
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    const GValue *magnitudes = gst_structure_get_value(s, "magnitude");
    const GValue *phases = gst_structure_get_value(s, "phase");
    AudioSpectrum reading;
    const int bands = AudioSpectrum::kBands;
    for (size_t i = 0; i < reading.harmonicNumbers.size(); ++i)
        reading.harmonicNumbers[i] = int(i);
    for (int channel = 0; channel < 2; ++channel) {
        const GValue *magnitude = channelList(magnitudes, guint(channel));
        const GValue *phase = channelList(phases, guint(channel));
        auto &phaseOut = channel == 0 ? reading.leftPhases : reading.rightPhases;
        for (int i = 0; i < bands; ++i) {
            reading.amplitudes[size_t(channel * bands + i)] = levelForDb(floatAt(magnitude, guint(i)));
            phaseOut[size_t(i)] = int(std::lround(floatAt(phase, guint(i)) * 180.0 / M_PI));
        }
    }
    // Band i is the FFT bin at i * rate / (2 * (bands - 1)) Hz.
    for (int i = 0; i < bands; ++i)
        reading.harmonicFrequencies[size_t(i)] = int(std::lround(double(rate) * i / (2.0 * (bands - 1))));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest = reading;
    }
    QMetaObject::invokeMethod(this, &GStreamerEngine::spectrumUpdated, Qt::QueuedConnection);
}

int GStreamerEngine::levelForDb(double db)
{
    if (!(db > kFloorDb)) // also NaN
        return 0;
    const double level = (db - kFloorDb) * 255.0 / -kFloorDb;
    return int(std::lround(std::min(level, 255.0)));
}

// ---- controls (this object's thread) -------------------------------------------------------

bool GStreamerEngine::setState(int state)
{
    return m_pipeline && gst_element_set_state(m_pipeline, GstState(state)) != GST_STATE_CHANGE_FAILURE;
}

bool GStreamerEngine::open(const QString &path)
{
    if (!m_pipeline)
        return false;
    setState(GST_STATE_NULL);
    m_opened = false;
    m_wantPlaying = false;
    m_loopCyclesLeft = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error.clear();
        if (m_tags)
            gst_tag_list_unref(m_tags);
        m_tags = nullptr;
        m_latest = AudioSpectrum();
        m_ended = false;
    }
    m_fileTags.reset();
    // The file is opened once, here, and played and read from that
    // descriptor: a named pipe would wait for a writer and a device may
    // never end, so only a regular file is played, and what was checked is
    // what is read (a name swapped after the check changes nothing).
    m_file.reset(); // the pipeline is stopped: nothing reads it any more
    auto file = std::make_unique<MusicFile>(path);
    if (!file->isOpen()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (file->notRegular())
            m_error = QStringLiteral("not a regular file");
        else // the texts GStreamer's own file source gives
            m_error = openErrorText(file->openError());
        return false;
    }
    m_file = std::move(file);
    // Played by GStreamer's file source through the descriptor's own
    // name, which opens the very file that was checked (whatever the
    // music file's name points to by now). The descriptor source ("fd://")
    // would read it too, but only as a stream: demuxers then lose the
    // segment seeks that loop play relies on.
    gchar *uri = g_strdup_printf("file:///proc/self/fd/%d", m_file->fd());
    g_object_set(m_pipeline, "uri", uri, nullptr);
    g_free(uri);

    // Wait until the file is ready to play (prerolled) or has failed.
    setState(GST_STATE_PAUSED);
    const GstStateChangeReturn ready = gst_element_get_state(m_pipeline, nullptr, nullptr, 10 * GST_SECOND);
    if (ready != GST_STATE_CHANGE_SUCCESS && ready != GST_STATE_CHANGE_NO_PREROLL) {
        setState(GST_STATE_NULL);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error.isEmpty())
            m_error = ready == GST_STATE_CHANGE_ASYNC ? QStringLiteral("the file did not become ready in time")
                                                      : QStringLiteral("the file cannot be played");
        return false;
    }
    m_opened = true;
    m_fileTags = FileTagReader::read(m_file->fd(), path, int(kMaxTagBytes));
    applyVolume();
    return true;
}

QString GStreamerEngine::errorText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

void GStreamerEngine::play()
{
    if (!m_opened)
        return;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ended = m_ended;
        m_ended = false;
    }
    if (ended)
        seek(0);
    m_wantPlaying = setState(GST_STATE_PLAYING);
}

void GStreamerEngine::pause()
{
    if (m_opened && setState(GST_STATE_PAUSED))
        m_wantPlaying = false;
}

void GStreamerEngine::resume() { play(); }

void GStreamerEngine::stop()
{
    if (!m_opened)
        return;
    m_loopCyclesLeft = 0;
    setState(GST_STATE_PAUSED);
    seek(0);
    m_wantPlaying = false;
}

void GStreamerEngine::loopPlay(int startMs, int endMs, int cycles)
{
    if (!m_opened || cycles < 1 || endMs <= startMs)
        return;
    m_loopStart = startMs;
    m_loopEnd = endMs;
    m_loopCyclesLeft = cycles;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = false;
    }
    gst_element_seek(m_pipeline, 1.0, GST_FORMAT_TIME,
                     GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE),
                     GST_SEEK_TYPE_SET, gint64(startMs) * GST_MSECOND, GST_SEEK_TYPE_SET,
                     gint64(endMs) * GST_MSECOND);
    m_wantPlaying = setState(GST_STATE_PLAYING);
}

// One cycle ended: the next one, or after the last the rest of the file.
void GStreamerEngine::continueLoop()
{
    if (!m_pipeline || m_loopCyclesLeft < 1)
        return;
    --m_loopCyclesLeft;
    if (m_loopCyclesLeft > 0)
        gst_element_seek(m_pipeline, 1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE),
                         GST_SEEK_TYPE_SET, gint64(m_loopStart) * GST_MSECOND, GST_SEEK_TYPE_SET,
                         gint64(m_loopEnd) * GST_MSECOND);
    else // the stop must be cleared: left unset, the segment would keep ending at the loop's end
        gst_element_seek(m_pipeline, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET,
                         gint64(m_loopEnd) * GST_MSECOND, GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
    emit segmentEnded();
}

void GStreamerEngine::seek(int milliseconds)
{
    if (!m_opened)
        return;
    m_loopCyclesLeft = 0;
    gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            gint64(std::max(0, milliseconds)) * GST_MSECOND);
    // A paused pipeline settles on the new position before the call returns.
    gst_element_get_state(m_pipeline, nullptr, nullptr, 5 * GST_SECOND);
}

bool GStreamerEngine::isPlaying() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opened && m_wantPlaying && !m_ended;
}

qint64 GStreamerEngine::positionMs() const
{
    gint64 position = 0;
    if (!m_opened || !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position) || position < 0)
        return 0;
    return position / GST_MSECOND;
}

AudioTime GStreamerEngine::position() const { return AudioTime::fromMilliseconds(positionMs()); }

void GStreamerEngine::spectrum(int, AudioSpectrum *spectrum) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *spectrum = m_latest;
}

AudioTags GStreamerEngine::tags() const
{
    if (m_fileTags)
        return *m_fileTags;
    std::lock_guard<std::mutex> lock(m_mutex);
    AudioTags t;
    t.artist = stringTag(m_tags, GST_TAG_ARTIST);
    t.album = stringTag(m_tags, GST_TAG_ALBUM);
    t.year = yearTag(m_tags);
    t.comment = stringTag(m_tags, GST_TAG_COMMENT);
    guint track = 0;
    if (m_tags && gst_tag_list_get_uint(m_tags, GST_TAG_TRACK_NUMBER, &track))
        t.trackNumber = QByteArray::number(track);
    t.genre = stringTag(m_tags, GST_TAG_GENRE);
    t.albumArtist = stringTag(m_tags, GST_TAG_ALBUM_ARTIST);
    t.composer = stringTag(m_tags, GST_TAG_COMPOSER);
    t.originalArtist = stringTag(m_tags, GST_TAG_PERFORMER);
    t.copyright = stringTag(m_tags, GST_TAG_COPYRIGHT);
    t.url = stringTag(m_tags, GST_TAG_HOMEPAGE);
    if (t.url.isEmpty())
        t.url = stringTag(m_tags, GST_TAG_LOCATION);
    t.encoder = stringTag(m_tags, GST_TAG_ENCODER);
    t.publisher = stringTag(m_tags, GST_TAG_PUBLISHER);
    return t;
}

AudioTime GStreamerEngine::length() const
{
    gint64 duration = 0;
    if (!m_opened || !gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) || duration < 0)
        return AudioTime();
    return AudioTime::fromMilliseconds(duration / GST_MSECOND);
}

void GStreamerEngine::setVolume(int left, int right)
{
    m_left = qBound(0, left, 100);
    m_right = qBound(0, right, 100);
    applyVolume();
}

void GStreamerEngine::volume(int *left, int *right) const
{
    *left = m_left;
    *right = m_right;
}

void GStreamerEngine::applyVolume()
{
    if (!m_pipeline)
        return;
    const int louder = std::max(m_left, m_right);
    float panorama = 0.0f; // simple method: +p lowers the left channel to 1 - p
    if (louder > 0 && m_left < m_right)
        panorama = 1.0f - float(m_left) / float(m_right);
    else if (louder > 0 && m_right < m_left)
        panorama = -(1.0f - float(m_right) / float(m_left));
    g_object_set(m_pipeline, "volume", louder / 100.0, nullptr);
    g_object_set(m_panorama, "panorama", panorama, nullptr);
}

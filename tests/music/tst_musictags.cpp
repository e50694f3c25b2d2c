// The player's tag texts and its open-failure line, through the GStreamer
// engine, on files the test writes: ID3v2.3 and ID3v2.4 tags byte by byte
// in front of an MP3 (and an ID3v1 tag behind it), Vorbis comments in an
// OGG and a FLAC, a RIFF INFO list in a WAV.
#include "AudioFiles.h"
#include "TestAudioEngine.h"

#include "client/music/AudioData.h"
#include "client/music/FileTagReader.h"
#include "client/music/GStreamerEngine.h"

#include <taglib/flacfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <cstdio>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace AudioFiles;

namespace {

QByteArray bigEndian32(quint32 n, bool syncSafe)
{
    if (syncSafe)
        n = ((n & 0x0FE00000) << 3) | ((n & 0x001FC000) << 2) | ((n & 0x00003F80) << 1) | (n & 0x7F);
    QByteArray b(4, 0);
    qToBigEndian(n, b.data());
    return b;
}

// An ID3v2 tag of `version` (3 or 4) with `frames` (id, body).
QByteArray id3Tag(int version, const QList<QPair<QByteArray, QByteArray>> &frames)
{
    QByteArray body;
    for (const auto &frame : frames)
        body += frame.first + bigEndian32(quint32(frame.second.size()), version == 4) + QByteArray(2, '\0')
            + frame.second;
    return QByteArray("ID3") + char(version) + QByteArray(2, '\0') + bigEndian32(quint32(body.size()), true) + body;
}

// A text frame's body: UTF-16 with a byte-order mark in 2.3, UTF-8 in 2.4.
QByteArray id3Text(int version, const QString &text)
{
    if (version == 4)
        return '\x03' + text.toUtf8();
    QByteArray utf16("\x01\xFF\xFE", 3);
    for (QChar c : text) {
        utf16 += char(c.unicode() & 0xFF);
        utf16 += char(c.unicode() >> 8);
    }
    return utf16;
}

// A comment (COMM) or user link (WXXX) body, Latin-1, empty description.
QByteArray id3Comment(const QByteArray &text) { return QByteArray("\0eng\0", 5) + text; }
QByteArray id3UserLink(const QByteArray &url) { return QByteArray("\0\0", 2) + url; }

// An ID3v1 tag (the last 128 bytes of a file) with `fields` TITLE, ARTIST,
// ALBUM, YEAR and COMMENT, Latin-1; no genre.
QByteArray id3v1Tag(const QVariantMap &fields)
{
    const auto field = [&fields](const char *key, int size) {
        const QByteArray text = fields.value(key).toString().toLatin1().left(size);
        return text + QByteArray(size - text.size(), '\0');
    };
    return "TAG" + field("TITLE", 30) + field("ARTIST", 30) + field("ALBUM", 30) + field("YEAR", 4)
           + field("COMMENT", 30) + char(255);
}

// Opens a named pipe for writing, again and again, until it is destroyed:
// a reader that opens the pipe is let through, and seen, instead of
// waiting for good.
class PipeWriter
{
public:
    explicit PipeWriter(const QString &pipe)
        : m_thread([this, name = QFile::encodeName(pipe)] {
              while (!m_done) {
                  const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      m_opened = true;
                      ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~PipeWriter()
    {
        m_done = true;
        m_thread.join();
    }
    bool readerSeen() const { return m_opened; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

// Swaps two names (the music file's and a named pipe's) again and again,
// atomically, until it is destroyed.
class NameSwapper
{
public:
    NameSwapper(const QString &one, const QString &other)
        : m_thread([this, a = QFile::encodeName(one), b = QFile::encodeName(other)] {
              while (!m_done)
                  ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
          })
    {
    }
    ~NameSwapper()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Stands for the vendor text the Vorbis encoder wrote.
const char *const kVendor = "(the encoder's vendor text)";

const char *const kTagMembers[] = {
    "Artist", "Album", "Year", "Comment", "TrackNum", "Genre", "AlbumArtist",
    "Composer", "OriginalArtist", "Copyright", "URL", "Encoder", "Publisher",
};

} // namespace

class TestMusicTags : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString plainMp3, plainOgg, plainFlac, encodeFailure, flacFailure;
    RecordingMusicOutput output;
    NoPause noPause;

    // The file of one row: `base` with `prefix` in front and `suffix` behind.
    QString copyWithPrefix(const QString &base, const QByteArray &prefix, const QByteArray &suffix = QByteArray())
    {
        QFile in(base);
        if (!in.open(QIODevice::ReadOnly))
            return QString();
        return writeFile(dir, QStringLiteral("%1.%2").arg(QTest::currentDataTag(), QFileInfo(base).suffix()),
                         prefix + in.readAll() + suffix);
    }

private slots:
    void initTestCase()
    {
        // GStreamer's error texts are compared in English.
        qputenv("LANGUAGE", "en");
        gst_init(nullptr, nullptr);
        QVERIFY(dir.isValid());
        plainMp3 = dir.filePath("plain.mp3");
        plainOgg = dir.filePath("plain.ogg");
        encodeFailure = encodeSine("lamemp3enc ! xingmux", 500, plainMp3);
        if (encodeFailure.isEmpty())
            encodeFailure = encodeSine("vorbisenc ! oggmux", 500, plainOgg);
        plainFlac = dir.filePath("plain.flac");
        flacFailure = encodeSine("flacenc", 500, plainFlac);
    }

    void musicInfoHoldsTheFilesTags_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("id3");        // in front of the MP3
        QTest::addColumn<QVariantMap>("fields");    // Vorbis comments, INFO entries, or an MP3's ID3v1 tag
        QTest::addColumn<QVariantMap>("expected");  // the tag members of the music information

        QTest::newRow("ID3v2.3: TOPE, WXXX before WOAR, UTF-16 texts")
            << "mp3"
            << id3Tag(3, {{"TPE1", id3Text(3, "Åsa Artist")},
                          {"TALB", id3Text(3, "The Album")},
                          {"TYER", id3Text(3, "1999")},
                          {"COMM", id3Comment("A comment")},
                          {"TRCK", id3Text(3, "3/12")},
                          {"TCON", id3Text(3, "Ambient")},
                          {"TPE2", id3Text(3, "The Band")},
                          {"TCOM", id3Text(3, "A Composer")},
                          {"TOPE", id3Text(3, "The Original Artist")},
                          {"TCOP", id3Text(3, "(c) 1999 Tavro")},
                          {"WXXX", id3UserLink("http://example.org/wxxx")},
                          {"WOAR", "http://example.org/woar"},
                          {"TSSE", id3Text(3, "LAME 3.100")},
                          {"TPUB", id3Text(3, "Tavro Records")}})
            << QVariantMap()
            << QVariantMap{{"Artist", "Åsa Artist"},      {"Album", "The Album"},
                           {"Year", "1999"},              {"Comment", "A comment"},
                           {"TrackNum", "3/12"},          {"Genre", "Ambient"},
                           {"AlbumArtist", "The Band"},   {"Composer", "A Composer"},
                           {"OriginalArtist", "The Original Artist"}, {"Copyright", "(c) 1999 Tavro"},
                           {"URL", "http://example.org/wxxx"}, {"Encoder", "LAME 3.100"},
                           {"Publisher", "Tavro Records"}};

        QTest::newRow("ID3v2.4: the artist's page as the URL, TENC as the encoder, UTF-8 texts")
            << "mp3"
            << id3Tag(4, {{"TPE1", id3Text(4, "Zoë")},
                          {"TDRC", id3Text(4, "2004-05-06")},
                          {"TOPE", id3Text(4, "Ørjan")},
                          {"WOAR", "http://example.org/woar"},
                          {"TENC", id3Text(4, "Someone")}})
            << QVariantMap()
            << QVariantMap{{"Artist", "Zoë"}, {"Year", "2004"}, {"OriginalArtist", "Ørjan"},
                           {"URL", "http://example.org/woar"}, {"Encoder", "Someone"}};

        QTest::newRow("ID3v2 and ID3v1: what the ID3v2 tag lacks comes from the ID3v1 tag")
            << "mp3"
            << id3Tag(3, {{"TIT2", id3Text(3, "V2 Title")}, {"TPE1", id3Text(3, "V2 Artist")}})
            << QVariantMap{{"TITLE", "V1 Title"}, {"ARTIST", "V1 Artist"}, {"ALBUM", "V1 Album"},
                           {"YEAR", "1998"}, {"COMMENT", "V1 comment"}}
            << QVariantMap{{"Artist", "V2 Artist"}, {"Album", "V1 Album"}, {"Year", "1998"},
                           {"Comment", "V1 comment"}};

        QTest::newRow("ID3v1 alone")
            << "mp3" << QByteArray() << QVariantMap{{"ARTIST", "V1 Artist"}, {"ALBUM", "V1 Album"}}
            << QVariantMap{{"Artist", "V1 Artist"}, {"Album", "V1 Album"}};

        QTest::newRow("FLAC Vorbis comments")
            << "flac" << QByteArray()
            << QVariantMap{{"ARTIST", "Flac Artist"}, {"ALBUM", "Flac Album"}, {"ENCODER", "Flac Encoder"}}
            << QVariantMap{{"Artist", "Flac Artist"}, {"Album", "Flac Album"}, {"Encoder", "Flac Encoder"}};

        QTest::newRow("FLAC Vorbis comments without ENCODER: the vendor text")
            << "flac" << QByteArray() << QVariantMap{{"ARTIST", "Someone"}}
            << QVariantMap{{"Artist", "Someone"}, {"Encoder", kVendor}};

        QTest::newRow("Vorbis comments")
            << "ogg" << QByteArray()
            << QVariantMap{{"ARTIST", "Åsa"},           {"ALBUM", "Ogg Album"},    {"DATE", "2010"},
                           {"COMMENT", "Ogg comment"},  {"TRACKNUMBER", "2"},      {"GENRE", "Folk"},
                           {"ALBUMARTIST", "Ogg Band"}, {"COMPOSER", "Ogg Composer"},
                           {"ORIGINALARTIST", "Ogg Original"}, {"COPYRIGHT", "(c) Ogg"},
                           {"URL", "http://example.org/ogg"}, {"ENCODER", "Ogg Encoder"},
                           {"ORGANIZATION", "Ogg Label"}}
            << QVariantMap{{"Artist", "Åsa"},           {"Album", "Ogg Album"},    {"Year", "2010"},
                           {"Comment", "Ogg comment"},  {"TrackNum", "2"},         {"Genre", "Folk"},
                           {"AlbumArtist", "Ogg Band"}, {"Composer", "Ogg Composer"},
                           {"OriginalArtist", "Ogg Original"}, {"Copyright", "(c) Ogg"},
                           {"URL", "http://example.org/ogg"}, {"Encoder", "Ogg Encoder"},
                           {"Publisher", "Ogg Label"}};

        QTest::newRow("Vorbis comments without ENCODER: the vendor text")
            << "ogg" << QByteArray() << QVariantMap{{"ARTIST", "Someone"}}
            << QVariantMap{{"Artist", "Someone"}, {"Encoder", kVendor}};

        QTest::newRow("RIFF INFO, UTF-8 and Latin-1 texts")
            << "wav" << QByteArray()
            << QVariantMap{{"IART", QString("Zoë").toUtf8()}, {"IPRD", "Wav Album"}, {"ICRD", "2001-02-03"},
                           {"ICMT", "Wav comment"},          {"ITRK", "5"},         {"IGNR", "Jazz"},
                           {"ICOP", QString("© Wav").toLatin1()}, {"ISFT", "Wav Writer"},
                           {"IMUS", "Wav Composer"}}
            << QVariantMap{{"Artist", "Zoë"},         {"Album", "Wav Album"}, {"Year", "2001"},
                           {"Comment", "Wav comment"}, {"TrackNum", "5"},     {"Genre", "Jazz"},
                           {"Copyright", "© Wav"},    {"Encoder", "Wav Writer"}, {"Composer", "Wav Composer"}};
    }
    void musicInfoHoldsTheFilesTags()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, id3);
        QFETCH(QVariantMap, fields);
        QFETCH(QVariantMap, expected);
        if ((suffix == "mp3" || suffix == "ogg") && !encodeFailure.isEmpty())
            QSKIP(qPrintable("cannot write the test files: " + encodeFailure));
        if (suffix == "flac" && !flacFailure.isEmpty())
            QSKIP(qPrintable("cannot write the FLAC file: " + flacFailure));

        QString path;
        if (suffix == "mp3") {
            path = copyWithPrefix(plainMp3, id3, fields.isEmpty() ? QByteArray() : id3v1Tag(fields));
        } else if (suffix == "flac") {
            path = copyWithPrefix(plainFlac, QByteArray());
            TagLib::FLAC::File file(QFile::encodeName(path).constData());
            QVERIFY(file.isValid());
            for (auto field = fields.cbegin(); field != fields.cend(); ++field)
                file.xiphComment(true)->addField(
                    field.key().toStdString(),
                    TagLib::String(field.value().toString().toStdString(), TagLib::String::UTF8));
            QVERIFY(file.save());
            if (expected.value("Encoder") == kVendor)
                expected["Encoder"] = QString::fromStdString(file.xiphComment()->vendorID().to8Bit(true));
            QVERIFY(!expected.value("Encoder").toString().isEmpty());
        } else if (suffix == "ogg") {
            path = copyWithPrefix(plainOgg, QByteArray());
            TagLib::Ogg::Vorbis::File file(QFile::encodeName(path).constData());
            QVERIFY(file.isValid());
            for (auto field = fields.cbegin(); field != fields.cend(); ++field)
                file.tag()->addField(field.key().toStdString(),
                                     TagLib::String(field.value().toString().toStdString(), TagLib::String::UTF8));
            QVERIFY(file.save());
            if (expected.value("Encoder") == kVendor)
                expected["Encoder"] = QString::fromStdString(file.tag()->vendorID().to8Bit(true));
        } else {
            InfoEntries info;
            for (auto field = fields.cbegin(); field != fields.cend(); ++field)
                info << qMakePair(field.key().toLatin1(), field.value().toByteArray());
            path = writeFile(dir, QStringLiteral("%1.wav").arg(QTest::currentDataTag()), sineWav(440, 300, info));
        }
        QVERIFY(!path.isEmpty());

        GStreamerEngine engine(QStringLiteral("fakesink"));
        AudioData player(engine, output, noPause);
        player.SetSource(path, "K");
        const QJsonObject info = QJsonDocument::fromJson(player.musicInfo().toUtf8()).object();
        QStringList wrong;
        for (const char *member : kTagMembers)
            if (info.value(member).toString() != expected.value(member).toString())
                wrong << QStringLiteral("%1: \"%2\", expected \"%3\"")
                             .arg(member, info.value(member).toString(), expected.value(member).toString());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }

    // The debug line names the file and the engine's first error, the cause,
    // not the failed state change that follows it.
    void openFailureLineNamesTheFileAndTheFirstError_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // null: no file at all
        QTest::addColumn<QString>("firstError");
        QTest::newRow("text") << QByteArray("this is not a sound file\n").repeated(100)
                              << "This appears to be a text file";
        QTest::newRow("empty") << QByteArray("") << "Stream contains no data.";
        QTest::newRow("missing") << QByteArray() << "Resource not found.";
    }
    void openFailureLineNamesTheFileAndTheFirstError()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, firstError);
        const QString name = QStringLiteral("bad %1.wav").arg(QTest::currentDataTag());
        const QString path = bytes.isNull() ? dir.filePath(name) : writeFile(dir, name, bytes);
        QVERIFY(!path.isEmpty());
        GStreamerEngine engine(QStringLiteral("fakesink"));
        AudioData player(engine, output, noPause);
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QStringLiteral("file open failed \"%1\" \"%2\"").arg(path, firstError)));
        player.SetSource(path, "K");
        QCOMPARE(engine.errorText(), firstError);
    }

    // A named pipe given as the music file is refused before it is opened:
    // opening it would wait for a writer, and the player runs on the GUI
    // thread. The test's writer lets a wrongful open through and sees it.
    void namedPipeIsNotOpened_data()
    {
        QTest::addColumn<bool>("player"); // else the tag reader alone
        QTest::newRow("player") << true;
        QTest::newRow("tag reader") << false;
    }
    void namedPipeIsNotOpened()
    {
        QFETCH(bool, player);
        const QString pipe = dir.filePath(QStringLiteral("pipe %1.mp3").arg(QTest::currentDataTag()));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        bool readerSeen = false;
        {
            PipeWriter writer(pipe);
            if (player) {
                GStreamerEngine engine(QStringLiteral("fakesink"));
                AudioData audio(engine, output, noPause);
                QTest::ignoreMessage(QtDebugMsg,
                                     qPrintable(QStringLiteral("file open failed \"%1\" \"not a regular file\"").arg(pipe)));
                audio.SetSource(pipe, "K");
                QCOMPARE(engine.errorText(), QStringLiteral("not a regular file"));
            } else {
                QVERIFY(!FileTagReader::read(pipe, 1024));
            }
            readerSeen = writer.readerSeen();
        }
        QVERIFY2(!readerSeen, "the pipe was opened");
    }

    // The file's name swapped for a named pipe while it is read, again and
    // again: each read opens the name once and checks what it opened, so it
    // reads the file or refuses the pipe, and never waits on the pipe. The
    // reads run on a thread of their own, so that a read that waits is
    // reported instead of hanging the test (the thread is then left behind).
    void fileSwappedForPipeIsNeverWaitedOn_data()
    {
        QTest::addColumn<bool>("player"); // else the tag reader alone
        QTest::addColumn<int>("reads");
        QTest::newRow("player") << true << 100;
        QTest::newRow("tag reader") << false << 1000;
    }
    void fileSwappedForPipeIsNeverWaitedOn()
    {
        QFETCH(bool, player);
        QFETCH(int, reads);
        const QString path = writeFile(dir, QStringLiteral("swapped %1.wav").arg(QTest::currentDataTag()),
                                       sineWav(440, 100, {{"IART", "Swapped"}}));
        QVERIFY(!path.isEmpty());
        const QString pipe = dir.filePath(QStringLiteral("swapped %1 pipe").arg(QTest::currentDataTag()));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> done = finished->get_future();
        std::thread reader([finished, path, player, reads] {
            if (player) {
                GStreamerEngine engine(QStringLiteral("fakesink"));
                for (int i = 0; i < reads; ++i)
                    engine.open(path);
            } else {
                for (int i = 0; i < reads; ++i)
                    FileTagReader::read(path, 1024);
            }
            finished->set_value();
        });
        bool waited;
        {
            NameSwapper swapper(path, pipe);
            // Not a measure of speed: far more than the reads take, only so
            // that a read waiting for good fails the test instead of hanging it.
            waited = done.wait_for(std::chrono::minutes(2)) != std::future_status::ready;
        }
        if (waited)
            reader.detach();
        else
            reader.join();
        QVERIFY2(!waited, "a read waited on the named pipe");
    }

    // Reading tags never opens the file for writing: the kernel reports
    // each close of the file, telling a close of a file opened for writing
    // from one opened only for reading.
    void tagReadOpensTheFileOnlyForReading()
    {
        const QString path = writeFile(dir, QStringLiteral("read only.wav"), sineWav(440, 50, {{"IART", "Someone"}}));
        QVERIFY(!path.isEmpty());
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0);
        const std::optional<AudioTags> tags = FileTagReader::read(path, 1024);
        QVERIFY(tags);
        QCOMPARE(tags->artist, QByteArray("Someone"));
        // The events are queued by the close itself, before the read returned.
        alignas(inotify_event) char events[4096];
        const ssize_t length = ::read(watch, events, sizeof events);
        ::close(watch);
        int readOnlyCloses = 0, writableCloses = 0;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            readOnlyCloses += (event->mask & IN_CLOSE_NOWRITE) != 0;
            writableCloses += (event->mask & IN_CLOSE_WRITE) != 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        QCOMPARE(writableCloses, 0);
        QCOMPARE(readOnlyCloses, 1);
    }

    // The year is the leading digits of the date; a date that starts with
    // none gives no year.
    void yearIsTheDatesLeadingDigits_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QByteArray>("year");
        QTest::newRow("year") << QByteArray("1999") << QByteArray("1999");
        QTest::newRow("full date") << QByteArray("2004-05-06") << QByteArray("2004");
        QTest::newRow("year and words") << QByteArray("1987 (remastered)") << QByteArray("1987");
        QTest::newRow("words first") << QByteArray("c. 1999") << QByteArray();
        QTest::newRow("no digits") << QByteArray("unknown") << QByteArray();
    }
    void yearIsTheDatesLeadingDigits()
    {
        QFETCH(QByteArray, date);
        QFETCH(QByteArray, year);
        const QString path = writeFile(dir, QStringLiteral("year %1.wav").arg(QTest::currentDataTag()),
                                       sineWav(440, 50, {{"IART", "Someone"}, {"ICRD", date}}));
        QVERIFY(!path.isEmpty());
        const std::optional<AudioTags> tags = FileTagReader::read(path, 1024);
        QVERIFY(tags);
        QCOMPARE(tags->artist, QByteArray("Someone"));
        QCOMPARE(tags->year, year);
    }
};

QTEST_GUILESS_MAIN(TestMusicTags)
#include "tst_musictags.moc"

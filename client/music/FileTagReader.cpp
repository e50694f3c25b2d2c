#include "client/music/FileTagReader.h"

#include "client/music/DescriptorStream.h"
#include "client/music/MusicFile.h"

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <QTextCodec>

#include <initializer_list>
#include <mutex>

namespace {

QByteArray utf8(const TagLib::String &text) { return QByteArray::fromStdString(text.to8Bit(true)); }

// RIFF INFO declares no character set and TagLib reads it as UTF-8, which
// loses the Latin-1 texts of older writers: take UTF-8 when the bytes are
// valid UTF-8, else Latin-1. TagLib offers this only as its process-wide
// handler, installed once before the first read.
class InfoTextHandler : public TagLib::RIFF::Info::StringHandler
{
public:
    TagLib::String parse(const TagLib::ByteVector &data) const override
    {
        QTextCodec::ConverterState state;
        QTextCodec::codecForMib(106 /* UTF-8 */)->toUnicode(data.data(), int(data.size()), &state);
        // The text ends at its NUL (TagLib's String stops there).
        return TagLib::String(data, state.invalidChars == 0 ? TagLib::String::UTF8 : TagLib::String::Latin1);
    }
};

void installInfoTextHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static const InfoTextHandler handler;
        TagLib::RIFF::Info::Tag::setStringHandler(&handler);
    });
}

// The INFO entries under the keys the other formats use.
TagLib::PropertyMap infoProperties(const TagLib::RIFF::Info::Tag &info)
{
    static const std::pair<const char *, const char *> keys[] = {
        {"IART", "ARTIST"},   {"INAM", "TITLE"},     {"IPRD", "ALBUM"},       {"IALB", "ALBUM"},
        {"ICRD", "DATE"},     {"ICMT", "COMMENT"},   {"IPRT", "TRACKNUMBER"}, {"ITRK", "TRACKNUMBER"},
        {"IGNR", "GENRE"},    {"ICOP", "COPYRIGHT"}, {"ISFT", "ENCODING"},    {"IENC", "ENCODEDBY"},
        {"IMUS", "COMPOSER"}, {"IPUB", "LABEL"},
    };
    const TagLib::RIFF::Info::FieldListMap fields = info.fieldListMap();
    TagLib::PropertyMap properties;
    for (const auto &key : keys) {
        const auto field = fields.find(TagLib::ByteVector(key.first));
        if (field != fields.end() && !field->second.isEmpty() && !properties.contains(key.second))
            properties.insert(key.second, TagLib::StringList(field->second));
    }
    return properties;
}

// Adds the keys of `more` that `properties` lacks.
void fillMissing(TagLib::PropertyMap &properties, const TagLib::PropertyMap &more)
{
    for (const auto &entry : more)
        if (!properties.contains(entry.first))
            properties.insert(entry.first, entry.second);
}

// TagLib gives the properties of a file's first tag only: what that tag
// lacks comes from the file's other tags, in the order listed.
TagLib::PropertyMap propertiesOf(TagLib::File *file)
{
    TagLib::PropertyMap properties = file->properties();
    // A WAV file's ID3v2 chunk, then its INFO list.
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file); wav && wav->hasInfoTag())
        fillMissing(properties, infoProperties(*wav->InfoTag()));
    // An MP3 file's ID3v2 tag, then its APE tag, then its ID3v1 tag.
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        if (mpeg->hasID3v2Tag())
            fillMissing(properties, mpeg->ID3v2Tag()->properties());
        if (mpeg->hasAPETag())
            fillMissing(properties, mpeg->APETag()->properties());
        if (mpeg->hasID3v1Tag())
            fillMissing(properties, mpeg->ID3v1Tag()->properties());
    }
    // A FLAC file's Vorbis comments, then its ID3v2 tag, then its ID3v1 tag.
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        if (flac->hasXiphComment())
            fillMissing(properties, flac->xiphComment()->properties());
        if (flac->hasID3v2Tag())
            fillMissing(properties, flac->ID3v2Tag()->properties());
        if (flac->hasID3v1Tag())
            fillMissing(properties, flac->ID3v1Tag()->properties());
    }
    return properties;
}

// The Vorbis comments of an Ogg or FLAC file (FLAC's own tag is the union
// of its tags, not its comment block); null for other files.
const TagLib::Ogg::XiphComment *xiphCommentOf(TagLib::File *file)
{
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
        return flac->hasXiphComment() ? flac->xiphComment() : nullptr;
    return dynamic_cast<const TagLib::Ogg::XiphComment *>(file->tag());
}

class Picker
{
public:
    Picker(const TagLib::PropertyMap &properties, int maxBytes) : m_properties(properties), m_maxBytes(maxBytes) {}

    // The first value of the first key present with a value.
    QByteArray first(std::initializer_list<TagLib::String> keys) const
    {
        for (const TagLib::String &key : keys) {
            const auto values = m_properties.find(key);
            if (values == m_properties.end())
                continue;
            for (const TagLib::String &value : values->second)
                if (!value.isEmpty())
                    return FileTagReader::cutUtf8(utf8(value), m_maxBytes);
        }
        return QByteArray();
    }

    // A user link with a description ("URL:<description>").
    QByteArray describedUrl() const
    {
        for (const auto &entry : m_properties)
            if (entry.first.startsWith("URL:"))
                if (const QByteArray url = first({entry.first}); !url.isEmpty())
                    return url;
        return QByteArray();
    }

private:
    const TagLib::PropertyMap &m_properties;
    int m_maxBytes;
};

QByteArray leadingDigits(const QByteArray &text)
{
    int end = 0;
    while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
        ++end;
    return text.left(end); // none: no year
}

} // namespace

std::optional<AudioTags> FileTagReader::read(const QString &path, int maxBytes)
{
    const MusicFile file(path);
    if (!file.isOpen())
        return std::nullopt;
    return read(file.fd(), path, maxBytes);
}

std::optional<AudioTags> FileTagReader::read(int fd, const QString &path, int maxBytes)
{
    installInfoTextHandler();
    DescriptorStream stream(fd, QFile::encodeName(path));
    TagLib::FileRef file(&stream, false);
    if (file.isNull())
        return std::nullopt;
    const TagLib::PropertyMap properties = propertiesOf(file.file());
    const Picker pick(properties, maxBytes);
    AudioTags tags;
    tags.artist = pick.first({"ARTIST"});
    tags.album = pick.first({"ALBUM"});
    tags.year = leadingDigits(pick.first({"DATE"}));
    tags.comment = pick.first({"COMMENT"});
    tags.trackNumber = pick.first({"TRACKNUMBER"});
    tags.genre = pick.first({"GENRE"});
    tags.albumArtist = pick.first({"ALBUMARTIST"});
    tags.composer = pick.first({"COMPOSER"});
    tags.originalArtist = pick.first({"ORIGINALARTIST"});
    tags.copyright = pick.first({"COPYRIGHT"});
    tags.url = pick.first({"URL"});
    if (tags.url.isEmpty())
        tags.url = pick.describedUrl();
    if (tags.url.isEmpty())
        tags.url = pick.first({"ARTISTWEBPAGE", "FILEWEBPAGE"});
    tags.encoder = pick.first({"ENCODING", "ENCODER", "ENCODEDBY"});
    if (const auto *xiph = xiphCommentOf(file.file()); xiph && tags.encoder.isEmpty())
        tags.encoder = FileTagReader::cutUtf8(utf8(xiph->vendorID()), maxBytes);
    tags.publisher = pick.first({"LABEL", "PUBLISHER", "ORGANIZATION"});
    return tags;
}

QByteArray FileTagReader::cutUtf8(QByteArray text, int maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    int end = maxBytes;
    while (end > 0 && (uchar(text.at(end)) & 0xC0) == 0x80)
        --end; // never split a character
    text.truncate(end);
    return text;
}

#pragma once
#include "client/music/AudioEngine.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Reads the player's tag texts from what a music file holds, with TagLib:
// ID3v1 and ID3v2 (2.2 to 2.4), APE, Vorbis comments, RIFF INFO, MP4, ASF
// and the other formats TagLib knows, found by name and else by content.
//
// A file's tags are read in turn, each filling what those before it lack:
// an MP3 file's ID3v2, APE and ID3v1 tags, a FLAC file's Vorbis comments,
// ID3v2 and ID3v1 tags, a WAV file's ID3v2 chunk and INFO list.
//
// Per text, the first source that has it wins:
//   artist ARTIST, album ALBUM, year the leading digits of DATE, comment
//   COMMENT, track number TRACKNUMBER (as written, e.g. "3/12"), genre
//   GENRE, album artist ALBUMARTIST, composer COMPOSER, original artist
//   ORIGINALARTIST (ID3 TOPE), copyright COPYRIGHT, URL the user link URL
//   (ID3 WXXX; one with a description after one without), then the artist's
//   and the file's web page (WOAR, WOAF), encoder ENCODING (ID3 TSSE), ENCODER,
//   then ENCODEDBY (TENC), then the vendor text of Vorbis comments (the
//   encoding library), publisher LABEL (ID3 TPUB), PUBLISHER, ORGANIZATION.
// INFO texts are read as UTF-8 when they are valid UTF-8, else as Latin-1.
// Of several values the first is kept; each text is cut to `maxBytes` on a
// character border.
class FileTagReader
{
public:
    // The tags of the file at `path`, opened once read-only (MusicFile) and
    // read through that descriptor; nothing when it is no regular file (a
    // named pipe is refused without waiting for a writer) or TagLib cannot
    // read it (a format it does not know, an unreadable file).
    static std::optional<AudioTags> read(const QString &path, int maxBytes);
    // The same for a regular file open on `fd`, which stays the caller's;
    // `path` only tells the format by its extension and is never opened.
    // Reads never move the descriptor's offset.
    static std::optional<AudioTags> read(int fd, const QString &path, int maxBytes);

    // `text` cut to at most `maxBytes` bytes without splitting a character.
    static QByteArray cutUtf8(QByteArray text, int maxBytes);
};

#pragma once
#include <QByteArray>
#include <QString>

class QIODevice;

// Command (macro list) and profile files: the page's settings text in a
// small binary container.
//
// Layout (big-endian, QDataStream version 14): the magic 0x0A0B0C0D as an
// unsigned 32-bit number, then a byte array (unsigned 32-bit length, then
// the bytes) holding the text as UTF-8 and then as Base64. Both kinds share
// the container and differ only in captions, filter, suffix and replies.
class CommandFile
{
public:
    enum Kind { Command, Profile };

    explicit CommandFile(Kind kind);

    QString saveCaption() const;
    QString loadCaption() const;
    QString filter() const;
    QString suffix() const;
    QString savedReply() const;

    static QString saveFailedReply();
    static QString loadFailedReply();

    // The container bytes for `text`.
    static QByteArray encode(const QString &text);
    // The text of container bytes; false when the magic is wrong or the
    // data ends early. Bytes after the array are not examined.
    static bool decode(const QByteArray &bytes, QString &text);

    // `path` with every occurrence of the suffix removed and the suffix
    // appended once.
    QString withSuffix(const QString &path) const;
    // Where a save to the chosen `path` lands: the suffixed name, or the
    // chosen name itself when another file already holds the suffixed name
    // (that file is never overwritten) or the suffixed name lies in a folder
    // that does not exist (the suffix was taken out of a folder's name).
    QString saveTarget(const QString &path) const;

    // Writes `text` for the chosen `path` (see saveTarget) through a
    // QSaveFile, so a failed write leaves no partial file and any earlier
    // file in place. Returns false when the file could not be written.
    bool save(const QString &path, const QString &text) const;
    // Reads and decodes `path`; false when it cannot be read or decoded.
    static bool load(const QString &path, QString &text);

    // The file name part of the page's "name" member, for the save dialog's
    // suggestion; empty when it names no file.
    static QString suggestedName(const QString &commandString);

    static constexpr quint32 kMagic = 0x0A0B0C0D;

private:
    static bool read(QIODevice &device, QString &text);

    Kind m_kind;
};

#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// The web application's files, read once from a resource pack ("theme.pak")
// and held in memory under their keys.
//
// Pack layout (little-endian): a 20-byte header (magic "DBPAK\0", version
// "1.0\0", two unread bytes, a signed 32-bit entry count, a direction flag
// and a shift byte, two unread bytes), then `count` index entries of 208
// bytes (50 unread bytes, a 150-byte NUL-ended UTF-8 name, the content size
// and the content offset as unsigned 32-bit values). Index entries and
// contents are stored shifted: de-shifting adds the shift (flag 0) or
// subtracts it (any other flag), modulo 256.
//
// Not thread-safe while loading; after load() the pack is read-only and may
// be read from any thread.
class ResourcePack
{
public:
    static constexpr int kHeaderSize = 20;
    static constexpr int kEntrySize = 208;
    static constexpr int kNameOffset = 50;
    static constexpr int kNameSize = 150;

    struct Entry
    {
        QString name;
        quint32 size = 0;
        quint32 offset = 0;
    };

    // Empties the pack, then reads the pack file at `path`. Returns false when
    // the file cannot be opened or its header is not a pack header (wrong
    // magic, entry count 0 or below, wrong version); the pack is then empty.
    // Index entries cut off by the end of the file are dropped with those that
    // follow; contents cut off by it are kept as far as they reach.
    bool load(const QString &path);

    // The content stored under `key`; empty when there is none.
    QByteArray content(const QString &key) const;

    const QVector<Entry> &entries() const { return m_entries; }
    int keyCount() const { return m_contents.size(); }
    QStringList keys() const { return m_contents.keys(); }

    // The key of an entry name: the text after the first occurrence of
    // `baseName` and one separator character. A name without the base name
    // loses as many leading characters as the base name has.
    static QString keyForName(const QString &name, const QString &baseName);

    // The base name of a pack path: its last component without the last four
    // characters ("/opt/tavro/theme.pak" gives "theme").
    static QString baseNameOf(const QString &path);

    static quint8 deshift(quint8 stored, bool subtract, quint8 shift)
    {
        return quint8(subtract ? stored - shift : stored + shift);
    }

private:
    void clear();

    QVector<Entry> m_entries;
    QMap<QString, QByteArray> m_contents;
};

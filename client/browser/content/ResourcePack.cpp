/*
 * Loads a resource pack in two passes over the file. The first pass checks the header, then reads
 * and de-shifts the index entries. The second pass reopens the file, reads each entry's content by
 * its offset and size, de-shifts it, and stores it under a key made from the entry name and the
 * pack's base name. load() empties both tables before starting, so a failed load leaves the pack
 * empty, and content() is a plain lookup.
 */
#include "client/browser/content/ResourcePack.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {
const char kMagic[6] = {'D', 'B', 'P', 'A', 'K', '\0'};
const char kVersion[4] = {'1', '.', '0', '\0'};

// The same direction flag and shift from the header serve both the index entries and the contents.
void deshiftAll(QByteArray &bytes, bool subtract, quint8 shift)
{
    char *data = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        data[i] = char(ResourcePack::deshift(quint8(data[i]), subtract, shift));
}

// Reads the bytes [offset, offset + size) of `file`, or as many of them as
// the file holds.
QByteArray readContent(QFile &file, quint32 offset, quint32 size)
{
    const qint64 fileSize = file.size();
    // An offset at or past the end gives empty content. A size reaching past the end is cut, so
    // offset 90 and size 20 in a 100-byte file read 10 bytes.
    if (qint64(offset) >= fileSize || !file.seek(offset))
        return QByteArray();
    const qint64 available = qMin<qint64>(size, fileSize - qint64(offset));
    return file.read(available);
}
} // namespace

void ResourcePack::clear()
{
    m_entries.clear();
    m_contents.clear();
}

QString ResourcePack::baseNameOf(const QString &path)
{
    // With no slash, lastIndexOf gives -1, so the whole path is taken; a component of four
    // characters or fewer gives an empty base name.
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return last.left(qMax(0, last.size() - 4));
}

QString ResourcePack::keyForName(const QString &name, const QString &baseName)
{
    // For example, name "theme/css/a.css" with base "theme" gives the key "css/a.css".
    const int at = name.indexOf(baseName);
    if (at < 0)
        return name.mid(baseName.size());
    return name.mid(at + baseName.size() + 1);
}

bool ResourcePack::load(const QString &path)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;

    const QByteArray header = file.read(kHeaderSize);
    if (header.size() < kHeaderSize || std::memcmp(header.constData(), kMagic, sizeof kMagic) != 0)
        return false;
    // The count sits after the magic, the version and two unread bytes.
    const qint32 count = qFromLittleEndian<qint32>(header.constData() + 12);
    if (count <= 0)
        return false;
    if (std::memcmp(header.constData() + 6, kVersion, sizeof kVersion) != 0)
        return false;
    const bool subtract = header.at(16) != 0;
    const quint8 shift = quint8(header.at(17));

    // The count is not trusted for allocation: entries are read until the
    // file ends.
    for (qint32 i = 0; i < count; ++i) {
        QByteArray raw = file.read(kEntrySize);
        if (raw.size() < kEntrySize)
            break;
        deshiftAll(raw, subtract, shift);
        const char *name = raw.constData() + kNameOffset;
        // qstrnlen stops at 150 bytes when the name has no NUL.
        const int nameLength = int(qstrnlen(name, kNameSize));
        Entry entry;
        entry.name = QString::fromUtf8(name, nameLength);
        // Size and offset follow the 50 unread bytes and the 150-byte name.
        entry.size = qFromLittleEndian<quint32>(raw.constData() + 200);
        entry.offset = qFromLittleEndian<quint32>(raw.constData() + 204);
        m_entries.append(entry);
    }
    file.close();

    const QString baseName = baseNameOf(path);
    QFile contents(path);
    if (!contents.open(QIODevice::ReadOnly))
        return true; // the header was sound; the pack is merely empty
    for (const Entry &entry : qAsConst(m_entries)) {
        QByteArray bytes = readContent(contents, entry.offset, entry.size);
        deshiftAll(bytes, subtract, shift);
        // QMap::insert replaces, so for duplicate keys the last entry's content is kept.
        m_contents.insert(keyForName(entry.name, baseName), bytes); // later entries win
    }
    return true;
}

QByteArray ResourcePack::content(const QString &key) const
{
    return m_contents.value(key);
}

#pragma once
// Resource packs written byte by byte for the tests, independently of the
// pack builder, so a fault shared by writer and reader still shows.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QtEndian>

namespace packbytes {

using Files = QList<QPair<QString, QByteArray>>;

inline char shifted(quint8 plain, bool subtract, quint8 shift)
{
    return char(subtract ? quint8(plain + shift) : quint8(plain - shift));
}

// A well-formed pack of `files` (entry name, content) in the given order.
inline QByteArray build(const Files &files, bool subtract = false, quint8 shift = 0x33)
{
    QByteArray header(20, '\0');
    header.replace(0, 6, QByteArray("DBPAK\0", 6));
    header.replace(6, 4, QByteArray("1.0\0", 4));
    header[10] = 'x'; // not read
    header[11] = 'y';
    qToLittleEndian<qint32>(files.size(), reinterpret_cast<uchar *>(header.data()) + 12);
    header[16] = subtract ? 2 : 0;
    header[17] = char(shift);

    QByteArray index;
    QByteArray contents;
    quint32 offset = quint32(20 + 208 * files.size());
    for (const auto &file : files) {
        uchar entry[208] = {};
        for (int i = 0; i < 50; ++i)
            entry[i] = uchar(0xA5); // not read
        const QByteArray name = file.first.toUtf8();
        memcpy(entry + 50, name.constData(), size_t(qMin(150, name.size())));
        qToLittleEndian<quint32>(quint32(file.second.size()), entry + 200);
        qToLittleEndian<quint32>(offset, entry + 204);
        for (uchar b : entry)
            index.append(shifted(b, subtract, shift));
        for (char b : file.second)
            contents.append(shifted(quint8(b), subtract, shift));
        offset += quint32(file.second.size());
    }
    return header + index + contents;
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace packbytes

#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// How the block of an update package is compressed.
struct UpdatePackageEncoding
{
    int preset = 6;             // liblzma preset 0..9
    bool endMarker = true;      // false: no end marker (the decoded size is known)
    std::uint32_t dictSize = 0; // 0: the preset's
    int lc = 3, lp = 0, pb = 2;
};

// Writes update packages, the format Tavro unpacks (client/update/
// UpdatePackage.h): 128 filler bytes, the SHA-1 of everything from offset
// 148 on, 5 LZMA property bytes, the decoded size, and the block compressed
// with liblzma's raw LZMA1 encoder. The block is a Qt data stream of
// version 14: header text, entry count, then path, size and data per entry.
//
// Everything a package can hold is settable, also what a well-formed
// package never holds (a count or entry size that does not match, bytes
// after the last entry, a stream without its end marker), so that tests can
// build every package they need. The digest is plain SHA-1, which is the
// package digest for packages below 512 MiB; larger ones are not written.
class UpdatePackageWriter
{
public:
    struct Entry
    {
        QString path;
        QByteArray data;
        qint32 size; // normally data.size()
    };

    using Encoding = UpdatePackageEncoding;

    void setHeader(const QString &text) { m_header = text; }
    QString header() const { return m_header; }
    void addEntry(const QString &path, const QByteArray &data) { addEntry(path, data, data.size()); }
    void addEntry(const QString &path, const QByteArray &data, qint32 declaredSize);
    // The count written into the block; by default the number of entries.
    void setCount(qint32 count) { m_count = count; m_countSet = true; }
    // Bytes after the last entry.
    void setTrailing(const QByteArray &bytes) { m_trailing = bytes; }
    const QVector<Entry> &entries() const { return m_entries; }

    // The decoded block.
    QByteArray block() const;
    // The whole package, or an empty array when encoding failed (errorText says why).
    QByteArray package(const Encoding &encoding = Encoding()) const;
    bool write(const QString &fileName, const Encoding &encoding = Encoding()) const;
    QString errorText() const { return m_error; }

    // Compresses `block` into 5 property bytes and a raw stream.
    static bool encode(const QByteArray &block, const Encoding &encoding, QByteArray &properties,
                       QByteArray &stream, QString *error = nullptr);
    // A package around already encoded parts, with `declaredSize` as D.
    static QByteArray assemble(const QByteArray &properties, std::uint32_t declaredSize, const QByteArray &stream);
    // Writes the digest of bytes 148 .. end into bytes 128 .. 147 again
    // (after a test changed the package). The package must be 148 bytes or more.
    static void refreshDigest(QByteArray &package);

private:
    QString m_header = QStringLiteral("Tavro update package");
    QVector<Entry> m_entries;
    qint32 m_count = 0;
    bool m_countSet = false;
    QByteArray m_trailing;
    mutable QString m_error;
};

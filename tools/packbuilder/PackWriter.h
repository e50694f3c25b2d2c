#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>

// Writes resource packs ("theme.pak"), the format Tavro's ResourcePack
// reads: header "DBPAK\0" "1.0\0", entry count, direction flag and shift;
// then 208-byte index entries (name at 50, 150 bytes; size and offset as
// unsigned 32-bit little-endian values at 200 and 204); then the contents.
// Index entries and contents are stored shifted so that the reader's
// de-shift gives them back.
class PackWriter
{
public:
    struct File
    {
        QString name;     // entry name, at most 150 bytes of UTF-8
        QByteArray bytes;
    };

    // `subtract`: the direction flag (reader subtracts the shift); `shift`:
    // the shift byte.
    PackWriter(bool subtract = false, quint8 shift = 0x5a);

    // Adds a file; false (with errorText()) when its name does not fit.
    bool add(const QString &name, const QByteArray &bytes);

    // The whole pack; empty (with errorText()) when it holds no file or
    // would not fit in 32-bit offsets.
    QByteArray build();

    // Writes build() to `path` atomically; false with errorText() on failure.
    bool write(const QString &path);

    QString errorText() const { return m_error; }
    int count() const { return m_files.size(); }

private:
    quint8 stored(quint8 plain) const;

    bool m_subtract;
    quint8 m_shift;
    QVector<File> m_files;
    QString m_error;
};

/*
 * Reads an update package block in order through one cursor, `m_at`. `readNumber` takes a
 * big-endian 32-bit value, and `readSpan` takes a length prefix, notes where the payload starts
 * and steps past it. `readPath`, `readCount` and `readEntry` are built on these two and turn their
 * results into a `Status`.
 */
#include "client/update/PackageBlock.h"

#include <QFile>
#include <QtEndian>

namespace {
// A length of this value marks a null text or byte array, which has no payload to skip.
constexpr quint32 kNull = 0xffffffffu;
} // namespace

bool PackageBlock::readNumber(quint32 &value)
{
    if (m_block.size() - m_at < 4)
        return false;
    value = qFromBigEndian<quint32>(m_block.constData() + m_at);
    m_at += 4;
    return true;
}

bool PackageBlock::readSpan(quint32 &length, qint64 &at)
{
    if (!readNumber(length))
        return false;
    // Set before the skip, so that callers read the payload from here.
    at = m_at;
    if (length == kNull)
        return true;
    // Compared in 64 bits: a length of 0xFFFFFFFE with 10 bytes left fails here rather than
    // wrapping.
    if (length > quint64(m_block.size() - m_at))
        return false;
    m_at += length;
    return true;
}

PackageBlock::Status PackageBlock::readPath(QString &path)
{
    path = QString();
    quint32 length = 0;
    qint64 at = 0;
    if (!readSpan(length, at))
        return Status::StreamError;
    if (length == kNull)
        return Status::Ok;
    if (length % 2 != 0)
        return Status::StreamError; // half a UTF-16 unit
    // Each UTF-16 unit takes at least one byte in the file-name encoding.
    if (qint64(length / 2) > m_maxPathBytes)
        return Status::PathTooLong;
    path.resize(int(length / 2));
    // Converts the `length / 2` big-endian units straight into the string's storage.
    qFromBigEndian<quint16>(m_block.constData() + at, length / 2, path.data());
    return Status::Ok;
}

PackageBlock::Status PackageBlock::readCount(qint32 &count)
{
    quint32 headerLength = 0;
    qint64 at = 0;
    if (!readSpan(headerLength, at) || (headerLength != kNull && headerLength % 2 != 0))
        return Status::StreamError; // the header is never used, only passed
    quint32 value = 0;
    if (!readNumber(value))
        return Status::StreamError;
    count = qint32(value);
    return Status::Ok;
}

PackageBlock::Status PackageBlock::readEntry(Entry &entry)
{
    const Status path = readPath(entry.path);
    if (path != Status::Ok)
        return path;
    // Checked again in bytes, because one unit can encode to several: 100 units of 3-byte
    // characters make 300 bytes.
    if (QFile::encodeName(entry.path).size() > m_maxPathBytes)
        return Status::PathTooLong;
    quint32 size = 0;
    quint32 length = 0;
    qint64 at = 0;
    if (!readNumber(size) || !readSpan(length, at))
        return Status::StreamError;
    entry.size = qint32(size);
    // Shares the block's memory, with no copy.
    entry.data = length == kNull ? QByteArray() : QByteArray::fromRawData(m_block.constData() + at, int(length));
    return Status::Ok;
}

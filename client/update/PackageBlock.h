#pragma once
#include <QByteArray>
#include <QString>

// Reads the decoded block of an update package: a Qt data stream of
// version 14, big-endian, holding a header text, a signed 32-bit entry
// count and the entries (path text, signed 32-bit size, byte array). Texts
// are a 32-bit byte length (0xFFFFFFFF: a null text) and that many bytes of
// UTF-16; byte arrays a 32-bit length (0xFFFFFFFF: null) and the bytes.
// What QDataStream would refuse (a length past the end, a text of an odd
// number of bytes) is a stream error here too.
//
// The reading costs no more than the block itself: the header is skipped
// without being made into a text, an entry's data is left in the block,
// and a path is made into a text only when its length is within the
// longest path accepted.
class PackageBlock
{
public:
    enum class Status {
        Ok,
        StreamError,  // the block ends early or holds what QDataStream refuses
        PathTooLong,  // a path longer than the longest accepted
    };

    struct Entry
    {
        QString path;
        qint32 size = 0;
        QByteArray data; // refers into the block, which must outlive it
    };

    // `block` must outlive this object. Paths longer than `maxPathBytes`
    // bytes in the file-name encoding are refused.
    PackageBlock(const QByteArray &block, int maxPathBytes) : m_block(block), m_maxPathBytes(maxPathBytes) {}

    // Skips the header text and reads the entry count.
    Status readCount(qint32 &count);
    // Reads the next entry.
    Status readEntry(Entry &entry);

    // Where the next read starts; `setPosition` goes back to such a place.
    qint64 position() const { return m_at; }
    void setPosition(qint64 at) { m_at = at; }

private:
    bool readNumber(quint32 &value);
    // The length and place of the next text or byte array; false when it
    // does not fit in the block.
    bool readSpan(quint32 &length, qint64 &at);
    Status readPath(QString &path);

    const QByteArray &m_block;
    const int m_maxPathBytes;
    qint64 m_at = 0;
};

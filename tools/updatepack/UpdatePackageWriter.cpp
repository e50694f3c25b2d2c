/*
 * Builds update packages in stages. block serializes the header, count, entries and trailing bytes
 * as a big-endian Qt data stream. encode compresses that stream with liblzma's raw LZMA1 encoder
 * and returns the property bytes on their own. assemble lays out the zero-filled prefix, the magic
 * text, the properties, the declared size and the stream, then refreshDigest hashes everything
 * after the digest slot. package chains these steps, and write hands the result to QSaveFile;
 * errors go into the mutable m_error, so const callers can report them.
 */
#include "tools/updatepack/UpdatePackageWriter.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QSaveFile>

#include <lzma.h>

namespace {

// The 20-byte SHA-1 sits at 128..147, and hashing starts right after it.
constexpr int kDigestOffset = 128;
constexpr int kDigestedOffset = 148;
constexpr qint64 kPlainSha1Limit = qint64(1) << 29; // 512 MiB

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
void appendLittleEndian32(QByteArray &bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char(value >> (8 * i)));
}

// Owning the stream here makes lzma_end run on every return from encode, including the failure
// returns.
class Encoder
{
public:
    ~Encoder() { lzma_end(&stream); }
    lzma_stream stream = LZMA_STREAM_INIT;
};

} // namespace

void UpdatePackageWriter::addEntry(const QString &path, const QByteArray &data, qint32 declaredSize)
{
    m_entries.append({path, data, declaredSize});
}

QByteArray UpdatePackageWriter::block() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(14);
    out.setByteOrder(QDataStream::BigEndian);
    // Once setCount is called, its value is written even when it is 0 or does not match the
    // entries.
    out << m_header << (m_countSet ? m_count : qint32(m_entries.size()));
    for (const Entry &entry : m_entries)
        out << entry.path << entry.size << entry.data;
    // Appended raw, after the data stream, with no length prefix.
    bytes.append(m_trailing);
    return bytes;
}

bool UpdatePackageWriter::encode(const QByteArray &block, const Encoding &encoding, QByteArray &properties,
                                 QByteArray &stream, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    lzma_options_lzma options;
    // lzma_lzma_preset returns true on failure, so a nonzero result means the preset was refused.
    if (lzma_lzma_preset(&options, std::uint32_t(encoding.preset)))
        return fail(QStringLiteral("no such preset: %1").arg(encoding.preset));
    if (encoding.dictSize)
        options.dict_size = encoding.dictSize;
    options.lc = std::uint32_t(encoding.lc);
    options.lp = std::uint32_t(encoding.lp);
    options.pb = std::uint32_t(encoding.pb);

    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    // The properties are taken from the plain LZMA1 chain before the extended fields below are
    // set.
    if (lzma_properties_encode(&chain[0], props) != LZMA_OK)
        return fail(QStringLiteral("the LZMA options cannot be written as properties"));
    properties = QByteArray(reinterpret_cast<const char *>(props), 5);

    // Without an end marker the stream is LZMA1 all the same; only the
    // encoder needs the extended filter to leave the marker out.
    options.ext_flags = 0;
    // Giving the exact uncompressed size is what allows LZMA1EXT to end without a marker.
    options.ext_size_low = std::uint32_t(block.size());
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{encoding.endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    Encoder encoder;
    if (lzma_raw_encoder(&encoder.stream, filters) != LZMA_OK)
        return fail(QStringLiteral("liblzma refused the encoder options"));

    lzma_stream &s = encoder.stream;
    s.next_in = reinterpret_cast<const std::uint8_t *>(block.constData());
    s.avail_in = size_t(block.size());
    stream.clear();
    QByteArray chunk(1 << 16, Qt::Uninitialized); // written before it is read
    for (;;) {
        s.next_out = reinterpret_cast<std::uint8_t *>(chunk.data());
        s.avail_out = size_t(chunk.size());
        // All input is already supplied, so LZMA_OK here only means the 64 KiB chunk filled up and
        // the loop goes round again.
        const lzma_ret result = lzma_code(&s, LZMA_FINISH);
        // Only the bytes actually produced in this round are kept.
        stream.append(chunk.constData(), int(size_t(chunk.size()) - s.avail_out));
        if (result == LZMA_STREAM_END)
            return true;
        if (result != LZMA_OK)
            return fail(QStringLiteral("liblzma failed to encode (error %1)").arg(int(result)));
    }
}

QByteArray UpdatePackageWriter::assemble(const QByteArray &properties, std::uint32_t declaredSize,
                                         const QByteArray &stream)
{
    // The bytes after the 16-byte magic text stay zero, and the digest slot is filled in at the
    // end.
    QByteArray package(kDigestedOffset, '\0');
    package.replace(0, 16, "TAVRO UPDATE PKG");
    package.append(properties);
    appendLittleEndian32(package, declaredSize);
    package.append(stream);
    refreshDigest(package);
    return package;
}

void UpdatePackageWriter::refreshDigest(QByteArray &package)
{
    // The hash covers the properties, the declared size and the stream, which all follow the
    // digest slot.
    const QByteArray digest =
        QCryptographicHash::hash(package.mid(kDigestedOffset), QCryptographicHash::Sha1);
    package.replace(kDigestOffset, digest.size(), digest);
}

QByteArray UpdatePackageWriter::package(const Encoding &encoding) const
{
    const QByteArray decoded = block();
    QByteArray properties;
    QByteArray stream;
    if (!encode(decoded, encoding, properties, stream, &m_error))
        return QByteArray();
    // This measures the same bytes the digest covers, from the properties to the end.
    if (properties.size() + 4 + stream.size() >= kPlainSha1Limit) {
        m_error = QStringLiteral("packages of 512 MiB and more are not written");
        return QByteArray();
    }
    return assemble(properties, std::uint32_t(decoded.size()), stream);
}

bool UpdatePackageWriter::write(const QString &fileName, const Encoding &encoding) const
{
    const QByteArray bytes = package(encoding);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(fileName);
    // QSaveFile replaces the target only on a successful commit, so a failed write leaves any
    // existing file unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

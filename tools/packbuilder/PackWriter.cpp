/*
 * Builds a resource pack in memory and saves it. add() checks each entry name and queues its name
 * and bytes. build() lays out a 20-byte header, one 208-byte index entry per file and then the
 * file contents, in the order the files were added. write() saves what build() returns. Every
 * index and content byte passes through stored(), which shifts it in the direction m_subtract
 * picks, while the header stays plain. Failures leave a message in m_error and return false or an
 * empty array.
 */
#include "tools/packbuilder/PackWriter.h"

#include <QSaveFile>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace {
constexpr int kHeaderSize = 20;
constexpr int kEntrySize = 208;
constexpr int kNameOffset = 50;
constexpr int kNameSize = 150;
} // namespace

PackWriter::PackWriter(bool subtract, quint8 shift) : m_subtract(subtract), m_shift(shift) {}

// Arithmetic wraps modulo 256: with shift 0x5a and flag 0, plain 0xc0 is stored as 0x66, and the
// reader's addition of 0x5a gives 0xc0 back.
quint8 PackWriter::stored(quint8 plain) const
{
    // The reader adds the shift for flag 0 and subtracts it otherwise.
    return quint8(m_subtract ? plain + m_shift : plain - m_shift);
}

bool PackWriter::add(const QString &name, const QByteArray &bytes)
{
    const QByteArray utf8 = name.toUtf8();
    // Names are copied into a fixed 150-byte slot whose zero bytes mark where the name ends, so an
    // embedded NUL would cut it short; a name of exactly 150 bytes fills the slot with no zero
    // after it.
    if (utf8.isEmpty() || utf8.size() > kNameSize || utf8.contains('\0')) {
        m_error = QStringLiteral("entry name \"%1\" is empty or longer than %2 bytes").arg(name).arg(kNameSize);
        return false;
    }
    m_files.append({name, bytes});
    return true;
}

QByteArray PackWriter::build()
{
    if (m_files.isEmpty()) {
        m_error = QStringLiteral("a pack needs at least one file");
        return QByteArray();
    }
    // Summed in 64 bits so the total cannot overflow before the check; two files of 10 and 30
    // bytes give 20 + 2 × 208 + 40 = 476.
    qint64 total = kHeaderSize + qint64(kEntrySize) * m_files.size();
    for (const File &file : qAsConst(m_files))
        total += file.bytes.size();
    // Offsets are unsigned 32-bit while QByteArray sizes are int, so the smaller limit, INT_MAX,
    // is the one that decides.
    if (total > qint64(0xffffffffu) || total > qint64(std::numeric_limits<int>::max())) {
        m_error = QStringLiteral("the pack would be %1 bytes, more than its offsets can address").arg(total);
        return QByteArray();
    }

    // Zero-filled, so header bytes 10–11 and 18–19 stay zero.
    QByteArray pack(int(total), '\0');
    char *out = pack.data();
    memcpy(out, "DBPAK\0", 6);
    memcpy(out + 6, "1.0\0", 4);
    qToLittleEndian<qint32>(m_files.size(), out + 12);
    out[16] = m_subtract ? 1 : 0;
    out[17] = char(m_shift);

    // The first file's contents start right after the index; with two files that is 20 + 2 × 208 =
    // 436.
    quint32 offset = quint32(kHeaderSize + kEntrySize * m_files.size());
    for (int i = 0; i < m_files.size(); ++i) {
        const File &file = m_files[i];
        // Each entry is built plain and zeroed, then shifted byte by byte into its slot, so even
        // its zero padding is stored shifted.
        uchar entry[kEntrySize] = {};
        const QByteArray name = file.name.toUtf8();
        memcpy(entry + kNameOffset, name.constData(), size_t(name.size()));
        qToLittleEndian<quint32>(quint32(file.bytes.size()), entry + 200);
        qToLittleEndian<quint32>(offset, entry + 204);
        char *slot = out + kHeaderSize + kEntrySize * i;
        for (int b = 0; b < kEntrySize; ++b)
            slot[b] = char(stored(entry[b]));
        for (int b = 0; b < file.bytes.size(); ++b)
            out[offset + b] = char(stored(quint8(file.bytes[b])));
        offset += quint32(file.bytes.size());
    }
    return pack;
}

bool PackWriter::write(const QString &path)
{
    const QByteArray pack = build();
    if (pack.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier pack in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(pack) != pack.size() || !file.commit()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

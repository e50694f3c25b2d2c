/*
 * Provides typed reads and writes over the raw device table bytes. Each field sits at its entry's
 * offset, 2 + k × 2107, plus the field offset from the API header. Texts are read up to the first
 * NUL inside their field. Writers zero the field first, so a shorter text ends at a NUL.
 */
#include "client/devices/DeviceTable.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

using namespace porthaven;

DeviceTable::DeviceTable() : m_raw(kTableSize, '\0') {}

DeviceTable::DeviceTable(QByteArray raw) : m_raw(std::move(raw))
{
    // Any other size is replaced by an all-zero table, which keeps every later offset inside the
    // buffer and makes count() read 0.
    if (m_raw.size() != kTableSize)
        m_raw = QByteArray(kTableSize, '\0');
}

std::uint8_t *DeviceTable::data()
{
    return reinterpret_cast<std::uint8_t *>(m_raw.data());
}

int DeviceTable::count() const
{
    const int n = qFromLittleEndian<quint16>(m_raw.constData());
    // A stored count of 300 reads as 127, so loops bounded by count() never pass the last entry.
    return std::min(n, kMaxDevices);
}

void DeviceTable::setCount(int count)
{
    // Values outside 0..65535 are clamped. A count above 127 can be stored but reads back as 127.
    qToLittleEndian<quint16>(quint16(std::clamp(count, 0, 0xFFFF)), m_raw.data());
}

int DeviceTable::entryOffset(int k) const
{
    Q_ASSERT(k >= 0 && k < kMaxDevices);
    // Example: entry 1 starts at byte 2 + 2107 = 2109. The assert is checked only in debug builds.
    return kTableHeader + k * kEntrySize;
}

QByteArray DeviceTable::text(int k, int offset, int size) const
{
    const char *begin = m_raw.constData() + entryOffset(k) + offset;
    const void *nul = std::memchr(begin, 0, size_t(size));
    // Without a NUL the whole field is taken, so a 5-byte version with no NUL reads as 5 bytes.
    const int length = nul ? int(static_cast<const char *>(nul) - begin) : size;
    return QByteArray(begin, length);
}

void DeviceTable::setText(int k, int offset, int size, const QByteArray &text)
{
    char *begin = m_raw.data() + entryOffset(k) + offset;
    std::memset(begin, 0, size_t(size));
    // A text of the field's full length leaves no NUL, and text() then reads it whole by stopping
    // at the field's end.
    std::memcpy(begin, text.constData(), size_t(std::min<int>(text.size(), size)));
}

QByteArray DeviceTable::versionText(int k) const { return text(k, entry::kVersionText, entry::kVersionTextSize); }
QByteArray DeviceTable::modelText(int k) const { return text(k, entry::kModelText, entry::kModelTextSize); }
QByteArray DeviceTable::serialText(int k) const { return text(k, entry::kSerialText, entry::kSerialTextSize); }

QByteArray DeviceTable::modelBytes(int k, int from, int to) const
{
    from = std::clamp(from, 0, entry::kModelTextSize);
    // from 15 and to 17 read 2 bytes at model offset 15. A `to` below `from` is raised to `from`,
    // which gives an empty text.
    to = std::clamp(to, from, entry::kModelTextSize);
    return text(k, entry::kModelText + from, to - from);
}

std::uint8_t DeviceTable::battery(int k) const
{
    return std::uint8_t(m_raw.at(entryOffset(k) + entry::kBattery));
}

std::uint8_t DeviceTable::connectStatus(int k) const
{
    return std::uint8_t(m_raw.at(entryOffset(k) + entry::kConnectStatus));
}

QString DeviceTable::path(int k) const
{
    const char *begin = m_raw.constData() + entryOffset(k) + entry::kPath;
    QString result;
    for (int i = 0; i < entry::kPathUnits; ++i) {
        const char16_t unit = qFromLittleEndian<quint16>(begin + 2 * i);
        if (unit == 0)
            break;
        // Units are appended one at a time, so surrogate pairs come through as they were stored.
        result.append(QChar(unit));
    }
    return result;
}

void DeviceTable::setVersionText(int k, const QByteArray &t) { setText(k, entry::kVersionText, entry::kVersionTextSize, t); }
void DeviceTable::setModelText(int k, const QByteArray &t) { setText(k, entry::kModelText, entry::kModelTextSize, t); }
void DeviceTable::setSerialText(int k, const QByteArray &t) { setText(k, entry::kSerialText, entry::kSerialTextSize, t); }

void DeviceTable::setBattery(int k, std::uint8_t value) { m_raw[entryOffset(k) + entry::kBattery] = char(value); }
void DeviceTable::setConnectStatus(int k, std::uint8_t value) { m_raw[entryOffset(k) + entry::kConnectStatus] = char(value); }

void DeviceTable::setPath(int k, const QString &path)
{
    char *begin = m_raw.data() + entryOffset(k) + entry::kPath;
    std::memset(begin, 0, entry::kPathSize);
    // At most 509 units are written, so the field's last unit always stays 0 as the terminator.
    const int units = std::min<int>(path.size(), entry::kPathUnits - 1);
    for (int i = 0; i < units; ++i)
        qToLittleEndian<quint16>(path.at(i).unicode(), begin + 2 * i);
}

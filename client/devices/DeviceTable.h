#pragma once
#include "client/devices/PorthavenApi.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

// One 2,048-byte I/O block of a property, transfer or ROM call.
using IoBlock = std::array<std::uint8_t, porthaven::kBlockSize>;

// The device table that Porthaven's dcDevices fills (267,591 bytes): a
// little-endian 16-bit count followed by 127 fixed-size entries. Readers
// never look past the table: a count above 127 is read as 127.
class DeviceTable
{
public:
    DeviceTable();                       // all bytes 0, count 0
    explicit DeviceTable(QByteArray raw); // must be kTableSize bytes, else cleared

    std::uint8_t *data();
    const QByteArray &raw() const { return m_raw; }

    int count() const; // entries to read, 0..127
    void setCount(int count);

    // Entry fields; `k` must be below kMaxDevices.
    QByteArray versionText(int k) const;  // up to 5 bytes, ends at NUL
    QByteArray modelText(int k) const;    // up to 17 bytes, ends at NUL
    QByteArray modelBytes(int k, int from, int to) const; // bytes [from, to) of the model field, NUL-ended
    QByteArray serialText(int k) const;   // up to 14 bytes, ends at NUL
    std::uint8_t battery(int k) const;
    std::uint8_t connectStatus(int k) const;
    QString path(int k) const;            // UTF-16 up to the NUL unit or the field's end

    // Writers, for the simulated library and for tests.
    void setVersionText(int k, const QByteArray &text);
    void setModelText(int k, const QByteArray &text);
    void setSerialText(int k, const QByteArray &text);
    void setBattery(int k, std::uint8_t value);
    void setConnectStatus(int k, std::uint8_t value);
    void setPath(int k, const QString &path); // cut to 509 units plus NUL

private:
    int entryOffset(int k) const;
    QByteArray text(int k, int offset, int size) const;
    void setText(int k, int offset, int size, const QByteArray &text);

    QByteArray m_raw;
};

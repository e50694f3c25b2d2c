#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

// One simulated device: what the device table lists about it and the memory
// that property, transfer and ROM calls read and write.
//
// Property and transfer memories map an 8-bit index to the bytes last written
// there; an index never written reads as no bytes. The ROM image grows to the
// highest byte written.
class VirtualDevice
{
public:
    // Listed in the device table.
    QString path;            // already cut to what the table can hold
    QByteArray versionText;  // at most 5 bytes
    QByteArray modelBytes;   // at most 17 bytes (may hold NUL bytes)
    QByteArray serialText;   // at most 14 bytes
    std::uint8_t battery = 0;
    std::uint8_t connectStatus = 0;
    // The path fills its whole field (510 units) with no NUL unit after it.
    bool pathFillsField = false;

    // Written at offsets 0.. of the block by every property read that
    // reaches the device (at most 8 bytes; the data starts at offset 8).
    QByteArray propertyReadHeader;
    // Property and transfer writes to the device fail: result 0, nothing stored.
    bool writesFail = false;

    // The path under which the device's boot loader appears.
    QString bootLoaderPath;
    bool inBootLoader = false;

    QMap<std::uint8_t, QByteArray> properties;
    QMap<std::uint8_t, QByteArray> transferData;
    QByteArray rom;

    // The boot loader path used when a description names none: the device
    // path with its device part ("vid_...&pid_...") replaced by the boot
    // loader's vendor and product id.
    static QString defaultBootLoaderPath(const QString &devicePath);

    // Stores `data` at `offset` in the ROM image, growing it with 0 bytes.
    // Returns false (nothing stored) when the end would pass kMaxRomSize.
    bool writeRom(const QByteArray &data, qint64 offset);
    // The sum of the first `length` ROM bytes as unsigned values, bytes past
    // the image counting as 0.
    std::uint32_t romSum(qint64 length) const;

    static constexpr qint64 kMaxRomSize = 16 * 1024 * 1024;
};

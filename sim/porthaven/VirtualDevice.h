#pragma once
#include "sim/porthaven/BootLoader.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

// One simulated device: what the device table lists about it, the memory
// that property and transfer calls read and write, and its boot loader.
//
// Property and transfer memories map an 8-bit index to the bytes last written
// there; an index never written reads as no bytes.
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

    QMap<std::uint8_t, QByteArray> properties;
    QMap<std::uint8_t, QByteArray> transferData;

    // Its boot loader, with the ROM image a firmware update writes.
    BootLoader bootLoader;
};

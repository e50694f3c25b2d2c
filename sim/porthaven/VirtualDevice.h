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

    QMap<std::uint8_t, QByteArray> properties;
    QMap<std::uint8_t, QByteArray> transferData;

    // Its boot loader, with the ROM image a firmware update writes.
    BootLoader bootLoader;
};

/*
 * Derives a boot loader's path from a device path, and keeps a ROM image that writes grow with
 * zero bytes and that a byte sum checks.
 */
#include "sim/porthaven/VirtualDevice.h"

#include <QStringList>

#include <algorithm>

QString VirtualDevice::defaultBootLoaderPath(const QString &devicePath)
{
    static const QString bootLoaderPart = QStringLiteral("vid_258a&pid_ff12");
    QStringList parts = devicePath.split(QLatin1Char('#'));
    // With at least one '#', only the second part is swapped: "a#b#c" becomes "a#<boot loader
    // part>#c"; a path without '#' is appended whole.
    if (parts.size() >= 2) {
        parts[1] = bootLoaderPart;
        return parts.join(QLatin1Char('#'));
    }
    return QStringLiteral("\\\\?\\hid#") + bootLoaderPart + QLatin1Char('#') + devicePath;
}

bool VirtualDevice::writeRom(const QByteArray &data, qint64 offset)
{
    if (offset < 0 || offset + data.size() > kMaxRomSize)
        return false;
    const qint64 end = offset + data.size();
    if (end > rom.size())
        rom.append(QByteArray(int(end - rom.size()), '\0'));
    std::copy(data.cbegin(), data.cend(), rom.begin() + offset);
    return true;
}

std::uint32_t VirtualDevice::romSum(qint64 length) const
{
    // Lengths past the image count only its bytes; negative lengths give a sum of 0.
    const qint64 n = std::clamp<qint64>(length, 0, rom.size());
    std::uint32_t sum = 0;
    for (qint64 i = 0; i < n; ++i)
        sum += std::uint8_t(rom.at(int(i)));
    return sum;
}

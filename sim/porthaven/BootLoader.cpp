/*
 * Parses the boot loader faults from a device description and plays the boot loader's ROM calls
 * against an in-memory image. enter makes the boot loader active unless its faults keep it away.
 * erase, write and check act only while it is active and its faults allow.
 */
#include "sim/porthaven/BootLoader.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// An absent key leaves the flag at its current value and gives no error.
QString readFlag(const QJsonObject &object, const QString &key, bool &flag)
{
    if (!object.contains(key))
        return QString();
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return key + QStringLiteral(": expected true or false");
    flag = value.toBool();
    return QString();
}

QString readOffset(const QJsonObject &object, const QString &key, qint64 &offset)
{
    if (!object.contains(key))
        return QString();
    // A value that is no number reads as -2 and so fails the range check too; -1 is accepted and
    // means never.
    const double d = object.value(key).toDouble(-2);
    if (!object.value(key).isDouble() || d < -1 || d > BootLoader::kMaxImageSize || std::floor(d) != d)
        return key + QStringLiteral(": expected an integer -1..%1").arg(BootLoader::kMaxImageSize);
    offset = qint64(d);
    return QString();
}

} // namespace

QString BootLoader::readFaults(const QJsonValue &value, Faults &faults)
{
    if (!value.isObject())
        return QStringLiteral("expected an object");
    const QJsonObject object = value.toObject();
    static const QStringList known = {QStringLiteral("appears"), QStringLiteral("eraseFails"),
                                      QStringLiteral("writeFailsFrom"), QStringLiteral("checkFails"),
                                      QStringLiteral("eraseNeverReturns")};
    // Every key is checked before any value is read, so an unknown key is reported ahead of a
    // wrong value. Values are then read in a fixed order and the first error stops reading, with
    // the faults read before it already stored.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            return it.key() + QStringLiteral(": unknown key");
    }
    QString error = readFlag(object, QStringLiteral("appears"), faults.appears);
    if (error.isEmpty())
        error = readFlag(object, QStringLiteral("eraseFails"), faults.eraseFails);
    if (error.isEmpty())
        error = readOffset(object, QStringLiteral("writeFailsFrom"), faults.writeFailsFrom);
    if (error.isEmpty())
        error = readFlag(object, QStringLiteral("checkFails"), faults.checkFails);
    if (error.isEmpty())
        error = readFlag(object, QStringLiteral("eraseNeverReturns"), faults.eraseNeverReturns);
    return error;
}

QString BootLoader::defaultPath(const QString &devicePath)
{
    static const QString bootLoaderPart = QStringLiteral("vid_258a&pid_ff12");
    QStringList parts = devicePath.split(QLatin1Char('#'));
    // With a '#' in the path, only the second part is replaced, so "a#b#c" becomes
    // "a#vid_258a&pid_ff12#c". A path without '#' is kept whole behind a fixed prefix and that
    // part.
    if (parts.size() >= 2) {
        parts[1] = bootLoaderPart;
        return parts.join(QLatin1Char('#'));
    }
    return QStringLiteral("\\\\?\\hid#") + bootLoaderPart + QLatin1Char('#') + devicePath;
}

std::int32_t BootLoader::enter()
{
    if (faults.appears)
        m_active = true;
    return 1;
}

std::int32_t BootLoader::erase()
{
    if (!m_active || faults.eraseFails)
        return 1;
    m_image.clear();
    return 0;
}

std::int32_t BootLoader::write(const QByteArray &data, qint64 offset)
{
    // The whole block must end within kMaxImageSize. A block starting at or past writeFailsFrom is
    // refused even when it would fit.
    if (!m_active || offset < 0 || offset + data.size() > kMaxImageSize)
        return 0;
    if (faults.writeFailsFrom >= 0 && offset >= faults.writeFailsFrom)
        return 0;
    const qint64 end = offset + data.size();
    // A block past the end first grows the image with zero bytes: writing 4 bytes at offset 20
    // into a 10-byte image leaves bytes 10 to 19 zero and the image 24 bytes long.
    if (end > m_image.size())
        m_image.append(QByteArray(int(end - m_image.size()), '\0'));
    std::copy(data.cbegin(), data.cend(), m_image.begin() + offset);
    return 1;
}

std::int32_t BootLoader::check(std::int32_t length) const
{
    if (!m_active || length < 0 || faults.checkFails)
        return -1;
    // Only the bytes the image holds are summed: an image 01 02 ff checked with length 5 gives
    // 258.
    const qint64 n = std::min<qint64>(length, m_image.size());
    std::uint32_t sum = 0;
    for (qint64 i = 0; i < n; ++i)
        sum += std::uint8_t(m_image.at(int(i)));
    // Below 2^31 for every image the boot loader can hold (16 MiB * 255).
    return std::int32_t(sum);
}

/*
 * A device that reaches nothing: every property read answers zero bytes, at most 2040 of them.
 */
#include "client/devconfig/TranslationDevice.h"

#include <QStringList>

QString NullTranslationDevice::readProperty(const QString &, int, int length)
{
    QStringList bytes;
    // The 2040 cap bounds the reply however large the requested length is.
    for (int i = 0; i < length && i < 2040; ++i)
        bytes << QStringLiteral("0x00");
    return bytes.join(QLatin1Char(','));
}

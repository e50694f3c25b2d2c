#include "client/devconfig/encoders/ValueEncoders.h"

#include "client/devconfig/encoders/ByteText.h"
#include "platform/ContainedPath.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

using namespace ByteText;

QString ValueEncoders::fileMd5Hex(const QString &applicationFolder, const QString &path)
{
    // Image names come from the page: only files inside the application
    // folder are read, so a name like "../x" cannot reach other files.
    const QString file = ContainedPath::existingFile(applicationFolder, path);
    if (file.isEmpty())
        return {};
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&input))
        return {};
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

QStringList ValueEncoders::floatToBytes(double x)
{
    if (x == 0 || !std::isfinite(x))
        return {QStringLiteral("0x00"), QStringLiteral("0x00")};
    // Kept inside qint64 so the conversions are defined.
    x = std::max(-1e15, std::min(1e15, x));
    // Counted in hundredths, rounded to the nearest: 12.34 is 1234 hundredths
    // even where x * 100 comes out a hair below it in floating point.
    const qint64 hundredths = std::llround(x * 100);
    return {hex(hundredths % 100), hex(hundredths / 100), QStringLiteral("0x00"), QStringLiteral("0x00")};
}

QString ValueEncoders::parseByteLists(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isArray())
        return {};
    const QJsonArray array = document.array();
    QStringList bytes;
    for (int i = 0; i < 5; ++i) {
        const QJsonValue element = i < array.size() ? array.at(i) : QJsonValue();
        double value = element.isString() ? element.toString().toDouble() : 0;
        if (i == 1)
            value /= 1000; // the clock figure comes in MHz and is shown in GHz
        bytes << floatToBytes(value).mid(0, 2);
    }
    return joined(bytes);
}

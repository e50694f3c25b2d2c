/*
 * Builds the page's device listing from scan records: the records as one compact JSON array, plus
 * a flag set when any record's "Version" equals the screen model.
 */
#include "client/devices/DeviceListing.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace DeviceListing {

QString jsonArrayText(const DeviceRecords &records)
{
    QJsonArray array;
    // QMap iterates in ascending key order, so the array follows the keys; the keys themselves are
    // dropped.
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        array.append(it.value());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool holdsScreenDevice(const DeviceRecords &records, const QString &screenModel)
{
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (it.value().value(QStringLiteral("Version")).toString() == screenModel)
            return true;
    }
    return false;
}

Listing list(const DeviceRecords &records, const QString &screenModel)
{
    return {jsonArrayText(records), holdsScreenDevice(records, screenModel)};
}

} // namespace DeviceListing

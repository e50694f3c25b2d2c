/*
 * Holds the fixed list of page event names and converts native event arguments into the JSON array
 * handed to a page script. Each argument yields exactly one value, and variant lists are converted
 * recursively.
 */
#include "client/browser/PageEvent.h"

#include <QJsonValue>

namespace PageEvent {

const QStringList &names()
{
    // A function-local static builds the list once, on first use.
    static const QStringList list{
        QStringLiteral("mouseMove"),        QStringLiteral("DevicesChanged"),
        QStringLiteral("OnDeviceData"),     QStringLiteral("OnNotifySaveXml"),
        QStringLiteral("HotKeyMsg"),        QStringLiteral("OnRGBMusicData"),
        QStringLiteral("OnBrowserMsg"),     QStringLiteral("RefreshDownState"),
        QStringLiteral("RefreshUpdateState"),
    };
    return list;
}

bool isKnown(const QString &name) { return names().contains(name); }

namespace {
QJsonValue toScriptValue(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Every listed integer kind is widened to qint64 before it becomes a JSON value.
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QVariantList:
        return toScript(value.toList());
    case QMetaType::QStringList: {
        QJsonArray nested;
        for (const QString &text : value.toStringList())
            nested.append(text);
        return nested;
    }
    // Unlisted types, such as maps, byte arrays, ULongLong or invalid variants, become null but
    // keep their position in the array.
    default:
        return QJsonValue(QJsonValue::Null);
    }
}
} // namespace

QJsonArray toScript(const QVariantList &arguments)
{
    QJsonArray array;
    for (const QVariant &value : arguments)
        array.append(toScriptValue(value));
    return array;
}

} // namespace PageEvent

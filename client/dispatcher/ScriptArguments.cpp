/*
 * Reads call members as texts, so every script function applies one conversion rule.
 */
#include "client/dispatcher/ScriptArguments.h"

QString ScriptArguments::valueText(const QVariant &value)
{
    // Containers give "" rather than their QVariant text; a JSON true gives "true", which toInt
    // then reads as 0.
    switch (value.userType()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QString();
    default:
        return value.toString();
    }
}

QString ScriptArguments::text(const QVariantMap &args, const QString &name)
{
    return valueText(args.value(name));
}

bool ScriptArguments::has(const QVariantMap &args, const QString &name)
{
    return args.contains(name);
}

int ScriptArguments::toInt(const QString &text)
{
    return text.toInt(nullptr, 10); // 0 when unconvertible
}

double ScriptArguments::toDouble(const QString &text)
{
    return text.toDouble(); // 0 when unconvertible
}

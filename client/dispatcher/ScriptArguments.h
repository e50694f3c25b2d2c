#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>

// How script functions read their arguments from the call's member map.
//
// Every argument is a text: a value converts as a QVariant converts to text
// (numbers become their decimal text, true and false "true" and "false");
// a missing member, null, an object and an array read as "". Integers and
// numbers are read from that text in base 10, an unconvertible text giving 0.
class ScriptArguments
{
public:
    static QString valueText(const QVariant &value);
    static QString text(const QVariantMap &args, const QString &name);
    static bool has(const QVariantMap &args, const QString &name);
    static int toInt(const QString &text);
    static double toDouble(const QString &text);
};

#pragma once
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The browser engine's application-level settings: the fixed switch list
// that the browser process adds to the engine's command line. The engine's
// helper processes get what they need from the engine itself; Tavro is
// never started as one of them.
class ClientApp
{
public:
    // The switches in their fixed order, as (name, value) with the names
    // exactly as they stand in the list ("--disable-gpu", "enable-webusb");
    // an empty value marks a switch without value.
    static const QVector<QPair<QString, QString>> &switches();

    // The same list as engine flags: every name with exactly one leading
    // "--", and "=value" appended when the switch has a value.
    static QStringList chromiumFlags();
};

#pragma once
#include <QString>

// An interface path of the usual form around `core` (such as
// "vid_05ac&pid_024f&mi_01&col02"), with `instance` as its last number.
inline QString hidPath(const QString &core, int instance = 0)
{
    return QStringLiteral("\\\\?\\hid#%1#7&1a2b3c4d&0&%2#{4d1e55b2-f16f-11cf-88cb-001111000030}")
        .arg(core)
        .arg(instance, 4, 10, QLatin1Char('0'));
}

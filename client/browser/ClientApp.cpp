/*
 * Holds the client's browser switches and turns them into Chromium command-line flags.
 */
#include "client/browser/ClientApp.h"

// The list is built once, on the first call. Some names carry the leading dashes and some do not.
const QVector<QPair<QString, QString>> &ClientApp::switches()
{
    static const QVector<QPair<QString, QString>> list{
        {QStringLiteral("--disable-gpu"), QString()},
        {QStringLiteral("--disable-software-rasterizer"), QString()},
        {QStringLiteral("enable-system-flash"), QString()},
        {QStringLiteral("enable-unrestricted-usb"), QString()},
        {QStringLiteral("enable-webusb-device-detection"), QString()},
        {QStringLiteral("enable-webusb"), QString()},
        {QStringLiteral("--enable-features"), QStringLiteral("WebUSB")},
        {QStringLiteral("autoplay-policy"), QStringLiteral("no-user-gesture-required")},
        {QStringLiteral("ppapi-flash-version"), QStringLiteral("34_0_0_164")},
        {QStringLiteral("ppapi-flash-path"), QStringLiteral("pepflashplayer32_34_0_0_164.dll")},
        {QStringLiteral("enable-smooth-scrolling"), QString()},
    };
    return list;
}

QStringList ClientApp::chromiumFlags()
{
    QStringList flags;
    for (const auto &entry : switches()) {
        QString flag = entry.first;
        // Dashes are added only where missing, so "--disable-gpu" stays as it is.
        if (!flag.startsWith(QLatin1String("--")))
            flag.prepend(QLatin1String("--"));
        // A value is joined with '='. For example, {"autoplay-policy", "no-user-gesture-required"}
        // becomes "--autoplay-policy=no-user-gesture-required", and a switch without a value stays
        // bare.
        if (!entry.second.isEmpty())
            flag += QLatin1Char('=') + entry.second;
        flags << flag;
    }
    return flags;
}

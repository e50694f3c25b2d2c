#pragma once
#include <QString>

// The device keys Tavro names itself. A device key names a device in the
// device map (the scan files each listed interface under one), in the
// configuration documents ("UsbId") and in the dispatch to translators.
namespace DeviceKeys {

// The Keyvarn keyboard and the 2.4 GHz receiver, by vendor and product id.
inline const QString kKeyboard = QStringLiteral("05AC024F");
inline const QString kReceiver = QStringLiteral("258A002E");
// The HFD device: the scan files it in lower case, the dispatch compares
// upper-cased keys.
inline const QString kHfdListed = QStringLiteral("0c458075");
inline const QString kHfd = QStringLiteral("0C458075");
// The lighting synchronisation document ("sync" in the document).
inline const QString kSync = QStringLiteral("SYNC");

// Models with translators of their own.
inline const QString kDjfCurrent = QStringLiteral("DJF-HQP-V1.2.0");
inline const QString kDjfPrevious = QStringLiteral("DJF-HQP-V1.1.0");
inline const QString kVys = QStringLiteral("VYS-TQJ-V1.1.0");
// The keyboard with the screen.
inline const QString kScreenKeyboard = QStringLiteral("DJF-FQV-V1.5.0");
// The keyboard whose listing hides the 2002 receiver's third collection.
inline const QString kPxwXkb = QStringLiteral("PXW-XKB-V1.2.0");

// The key under which a model is known: one model reports its firmware's
// fourth version part in its model text ("QOX-WUV-V1.1.0.6"), and is known
// without it. Case-sensitive; every other key is returned unchanged.
inline QString canonicalModelKey(QString key)
{
    key.replace(QLatin1String("QOX-WUV-V1.1.0.6"), QLatin1String("QOX-WUV-V1.1.0"));
    return key;
}

} // namespace DeviceKeys

#pragma once
#include <QJsonObject>
#include <QMap>
#include <QString>

// The devices as the script functions see them: the device map with its
// scan, the screen device, and the hand-over of settings documents. Window
// implements it; tests use a fake. GUI thread only.
class DeviceHost
{
public:
    virtual ~DeviceHost() = default;

    // Clears the screen-device flag, scans and replaces the device map,
    // and returns the new map (device key to device record).
    virtual QMap<QString, QJsonObject> refreshDevices() = 0;
    // The "Version" of the keyboard with the screen ("DJF-FQV-V1.5.0").
    virtual QString screenModelCode() const = 0;
    virtual bool screenDeviceFlag() const = 0;
    virtual void setScreenDeviceFlag(bool present) = 0;

    // Work started by script functions without a reply: a settings
    // document for the device_data_handler ("NoticeModify"), a macro list
    // for the HFD device ("NoticeMacoModify").
    virtual void noticeModify(const QString &xmlConfig) = 0;
    virtual void noticeMacroModify(const QString &ver, const QString &macroArr) = 0;

    // Why the device-access library lists no devices from its device file
    // (the simulated library refused the file), for the start page; empty
    // when there is nothing to say.
    virtual QString deviceSourceProblem() const { return QString(); }
};

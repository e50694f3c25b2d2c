#pragma once
#include "client/devices/DeviceKeys.h"
#include "client/devices/DeviceMap.h"

#include <QString>

// What the page's "GetDevicesList" answers, made from the device map after
// a scan. Pure functions; callable from any thread.
namespace DeviceListing {

// The model code of the device with the screen.
inline QString screenModelCode() { return DeviceKeys::kScreenKeyboard; }

struct Listing
{
    QString json;        // compact JSON array of the records, in key order
    bool screenDevice;   // a record's "Version" equals the screen model code
};

// The records unchanged, in ascending key order, as compact JSON ("[]" for
// none), and whether the screen device is among them.
Listing list(const DeviceRecords &records, const QString &screenModel = screenModelCode());
QString jsonArrayText(const DeviceRecords &records);
bool holdsScreenDevice(const DeviceRecords &records, const QString &screenModel = screenModelCode());

// The monitor rule after a listing: the hot-key monitor's mouse-remap flag
// is cleared when the monitor task exists and the screen device is not
// listed.
inline bool clearsMonitorRemap(bool monitorTaskExists, bool screenDevice)
{
    return monitorTaskExists && !screenDevice;
}

} // namespace DeviceListing

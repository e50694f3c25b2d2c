#pragma once
#include "client/devices/PorthavenApi.h"
#include "sim/porthaven/DeviceFileWatcher.h"

#include <QStringList>

#include <functional>
#include <mutex>

// The simulated library's device notices (dcRegisterDeviceNotice): while a
// callback is registered, every change of the device file is compared with
// the set of device paths last announced, and the callback hears one
// removal per path gone, then one arrival per path new. A file that is
// refused lists no devices, so it announces the removal of every device.
// A device that stays under the same path announces nothing, whatever else
// of it changed (as a plugged-in device whose battery runs down).
class DeviceNotifier
{
public:
    // The device paths listed now, reading the file again when it changed.
    using PathLister = std::function<QStringList()>;

    DeviceNotifier(DeviceFileWatcher::FileName fileName, PathLister lister);

    // Registers `callback` (null: unregisters) and returns 1 when notices
    // will be raised: a description file is named and its folder can be
    // watched. The paths listed now are the announced set; they raise no
    // notice. Once a call that unregisters or replaces a callback has
    // returned, that callback is neither running nor called again.
    std::int32_t setCallback(porthaven::DeviceNoticeCallback_t callback, void *context);

private:
    void fileChanged(); // on the watcher's thread

    PathLister m_lister;
    std::mutex m_registering; // one setCallback at a time
    std::mutex m_lock; // the callback and the announced set
    porthaven::DeviceNoticeCallback_t m_callback = nullptr;
    void *m_context = nullptr;
    QStringList m_announced;
    DeviceFileWatcher m_watcher;
};

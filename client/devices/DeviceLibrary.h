#pragma once
#include "client/devices/DeviceLibraryApi.h"

#include <QLibrary>
#include <QString>

#include <atomic>
#include <vector>

// One device library loaded by base name with its exports bound by name.
//
// `bind` runs on the GUI thread (during a scan); `entry` may be called from
// any thread at the same time: the export pointers are atomics, and a
// rebinding stores the same values again. The library is never unloaded.
class DeviceLibrary
{
public:
    DeviceLibrary(const char *const *names, int count);
    DeviceLibrary(const DeviceLibrary &) = delete;
    DeviceLibrary &operator=(const DeviceLibrary &) = delete;

    // Loads `baseName` (NamedLibrary: executable folder first) unless it is
    // loaded already, then looks every name up anew. Returns whether the
    // library is loaded; a name it lacks is stored as null.
    bool bind(const QString &baseName);
    // The export at position `index` of the name list, null until bound.
    QFunctionPointer entry(int index) const;
    template <typename F> F get(int index) const { return reinterpret_cast<F>(entry(index)); }

private:
    const char *const *m_names;
    QLibrary m_library;
    std::vector<std::atomic<QFunctionPointer>> m_entries;
};

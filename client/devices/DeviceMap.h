#pragma once
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>

// Device key to device record, in ascending key order.
using DeviceRecords = QMap<QString, QJsonObject>;

// The main window's device map: replaced as a whole by the GUI thread after
// every scan, read at the same time by translators on the worker pool. Its
// readers are handed the map when they are built (DeviceFunctions,
// device_data_handler).
//
// Readers get an immutable snapshot; `replace` builds a new one and swaps
// the pointer under a short lock, so a reader keeps a consistent map for as
// long as it holds its snapshot and never sees a half-replaced one. All
// members are safe to call from any thread.
class DeviceMap
{
public:
    using Snapshot = std::shared_ptr<const DeviceRecords>;

    DeviceMap();
    DeviceMap(const DeviceMap &) = delete;
    DeviceMap &operator=(const DeviceMap &) = delete;

    // The current map; never null (empty before the first scan).
    Snapshot snapshot() const;
    // The record filed under exactly `key` (case-sensitive), or an empty one.
    QJsonObject record(const QString &key) const;
    void replace(DeviceRecords records);

private:
    mutable std::mutex m_lock;
    Snapshot m_current;
};

/*
 * Keeps the device records behind a shared pointer to an immutable map; readers copy the pointer
 * under the mutex, and replace swaps in a newly built map.
 */
#include "client/devices/DeviceMap.h"

DeviceMap::DeviceMap() : m_current(std::make_shared<const DeviceRecords>()) {}

DeviceMap::Snapshot DeviceMap::snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_current;
}

QJsonObject DeviceMap::record(const QString &key) const
{
    const Snapshot map = snapshot();
    return map->value(key);
}

void DeviceMap::replace(DeviceRecords records)
{
    // Built before the lock is taken, so the lock covers only the pointer swap.
    auto next = std::make_shared<const DeviceRecords>(std::move(records));
    Snapshot previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        previous.swap(m_current);
        m_current = std::move(next);
    }
    // `previous` is released here, outside the lock.
}

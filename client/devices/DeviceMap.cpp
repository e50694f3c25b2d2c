#include "client/devices/DeviceMap.h"

#include <atomic>

namespace {
std::atomic<DeviceMap *> g_mainWindowMap{nullptr};
}

DeviceMap::DeviceMap() : m_current(std::make_shared<const DeviceRecords>()) {}

DeviceMap::~DeviceMap()
{
    DeviceMap *self = this;
    g_mainWindowMap.compare_exchange_strong(self, nullptr);
}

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
    auto next = std::make_shared<const DeviceRecords>(std::move(records));
    Snapshot previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        previous.swap(m_current);
        m_current = std::move(next);
    }
    // `previous` is released here, outside the lock.
}

DeviceMap *DeviceMap::mainWindowMap()
{
    return g_mainWindowMap.load(std::memory_order_acquire);
}

void DeviceMap::setMainWindowMap(DeviceMap *map)
{
    g_mainWindowMap.store(map, std::memory_order_release);
}

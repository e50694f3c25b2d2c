#include "client/devices/DeviceLibrary.h"

#include "platform/NamedLibrary.h"

DeviceLibrary::DeviceLibrary(const char *const *names, int count)
    : m_names(names), m_entries(size_t(count))
{
    for (auto &e : m_entries)
        e.store(nullptr);
}

bool DeviceLibrary::bind(const QString &baseName)
{
    // A library that cannot be loaded is reported by the result alone: the
    // scan then lists the device by its other rules, and nothing else is
    // told about it.
    if (!m_library.isLoaded() && !NamedLibrary::load(m_library, baseName))
        return false;
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_entries[i].store(m_library.resolve(m_names[i]), std::memory_order_release);
    return true;
}

QFunctionPointer DeviceLibrary::entry(int index) const
{
    if (index < 0 || size_t(index) >= m_entries.size())
        return nullptr;
    return m_entries[size_t(index)].load(std::memory_order_acquire);
}

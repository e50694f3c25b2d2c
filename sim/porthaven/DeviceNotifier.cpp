#include "sim/porthaven/DeviceNotifier.h"

DeviceNotifier::DeviceNotifier(DeviceFileWatcher::FileName fileName, PathLister lister)
    : m_lister(std::move(lister)), m_watcher(std::move(fileName), [this] { fileChanged(); })
{
}

std::int32_t DeviceNotifier::setCallback(porthaven::DeviceNoticeCallback_t callback, void *context)
{
    std::lock_guard<std::mutex> registering(m_registering);
    if (!callback) {
        {
            // After this no notice reaches the old callback: fileChanged
            // calls it only under the same lock.
            std::lock_guard<std::mutex> lock(m_lock);
            m_callback = nullptr;
            m_context = nullptr;
        }
        m_watcher.stop();
        return 0;
    }
    // Listed before the lock is taken: the lister takes the library's call
    // lock, which fileChanged never holds together with this one.
    const QStringList listed = m_lister();
    std::lock_guard<std::mutex> lock(m_lock);
    m_callback = callback;
    m_context = context;
    m_announced = listed;
    if (m_watcher.start())
        return 1;
    m_callback = nullptr;
    m_context = nullptr;
    return 0;
}

void DeviceNotifier::fileChanged()
{
    const QStringList listed = m_lister();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_callback)
        return;
    for (const QString &path : qAsConst(m_announced)) {
        if (!listed.contains(path))
            m_callback(m_context, porthaven::kNoticeRemoval);
    }
    for (const QString &path : listed) {
        if (!m_announced.contains(path))
            m_callback(m_context, porthaven::kNoticeArrival);
    }
    m_announced = listed;
}

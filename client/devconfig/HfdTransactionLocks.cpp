#include "client/devconfig/HfdTransactionLocks.h"

HfdTransactionLocks::Guard::Guard(HfdTransactionLocks &locks, const QString &key) : m_locks(locks), m_key(key)
{
    m_locks.acquire(m_key);
}

HfdTransactionLocks::Guard::~Guard()
{
    m_locks.release(m_key);
}

int HfdTransactionLocks::activeKeys() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void HfdTransactionLocks::acquire(const QString &key)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_entries[key].users;
    // The entry stays in the table while this thread waits (users > 0), so
    // looking it up again after each wake-up is safe.
    m_released.wait(lock, [&] { return !m_entries[key].held; });
    m_entries[key].held = true;
}

void HfdTransactionLocks::release(const QString &key)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry &entry = m_entries[key];
        entry.held = false;
        if (--entry.users == 0)
            m_entries.remove(key);
    }
    m_released.notify_all();
}

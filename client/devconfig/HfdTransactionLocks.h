#pragma once
#include <QHash>
#include <QString>

#include <condition_variable>
#include <mutex>

// One transfer transaction at a time per device. A transfer transaction
// (start command, frames, end command) is only understood by the device
// when nothing else reaches it in between, so every sender of transactions
// for a device holds that device's lock from its start command to its last
// read: a translation on a worker-pool thread and the macro upload on the
// GUI thread then never interleave their frames. Different devices do not
// wait for each other.
//
// Devices are named by their device key exactly as the transaction sends it
// (case-sensitive). A key's entry lives only while the lock is held or
// waited for, so keys from the page cannot make the table grow.
//
// A Guard is taken on any thread and released on the same thread by its
// destruction; it may not be taken twice on one thread for the same key
// (that thread would wait for itself). Waiting has no time limit: a device
// call that hangs holds back the next transaction of its device only.
class HfdTransactionLocks
{
public:
    class Guard
    {
    public:
        Guard(HfdTransactionLocks &locks, const QString &key);
        ~Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        HfdTransactionLocks &m_locks;
        QString m_key;
    };

    HfdTransactionLocks() = default;
    HfdTransactionLocks(const HfdTransactionLocks &) = delete;
    HfdTransactionLocks &operator=(const HfdTransactionLocks &) = delete;

    // Keys with a holder or a waiter at this moment (for tests).
    int activeKeys() const;

private:
    struct Entry
    {
        bool held = false;
        int users = 0; // the holder and the waiters
    };
    void acquire(const QString &key);
    void release(const QString &key);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    QHash<QString, Entry> m_entries;
};

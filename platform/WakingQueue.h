#pragma once
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Hands items from any thread to one consuming thread: push() queues an
// item under a standard lock, which the thread sanitizer sees (a queued
// call of Qt's hands its data over inside QtCore, where it cannot); the
// push that finds the queue empty calls `wake`, outside the lock, which
// must have the consuming thread call takeAll() soon (a queued call to an
// object of that thread). Pushes before that takeAll() ride on the same
// wake, so a burst costs one wake-up.
template <typename T>
class WakingQueue
{
public:
    explicit WakingQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}
    WakingQueue(const WakingQueue &) = delete;
    WakingQueue &operator=(const WakingQueue &) = delete;

    // Any thread.
    void push(T item)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> locker(m_lock);
            wake = m_items.empty(); // else a wake is on its way and takes this one too
            m_items.push_back(std::move(item));
        }
        if (wake)
            m_wake();
    }

    // Every queued item, oldest first; the queue is then empty.
    std::vector<T> takeAll()
    {
        std::vector<T> items;
        std::lock_guard<std::mutex> locker(m_lock);
        items.swap(m_items);
        return items;
    }

private:
    const std::function<void()> m_wake;
    std::mutex m_lock; // guards m_items
    std::vector<T> m_items;
};

#include "client/browser/content/HeadDeadline.h"

#include <sys/socket.h>

HeadDeadline::HeadDeadline(std::chrono::milliseconds span) : m_span(span), m_thread([this] { run(); })
{
}

HeadDeadline::~HeadDeadline()
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void HeadDeadline::opened(const void *connection, int fd)
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_open[connection] = {fd, Clock::now() + m_span};
    }
    m_changed.notify_all();
}

void HeadDeadline::await(const void *connection)
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        auto open = m_open.find(connection);
        if (open == m_open.end())
            return;
        open->second.due = Clock::now() + m_span;
    }
    m_changed.notify_all();
}

void HeadDeadline::arrived(const void *connection)
{
    std::lock_guard<std::mutex> locker(m_lock);
    auto open = m_open.find(connection);
    if (open != m_open.end())
        open->second.due = Clock::time_point::max();
}

void HeadDeadline::closing(const void *connection)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_open.erase(connection);
}

void HeadDeadline::run()
{
    std::unique_lock<std::mutex> locker(m_lock);
    while (!m_stopping) {
        auto next = m_open.end();
        for (auto it = m_open.begin(); it != m_open.end(); ++it) {
            if (next == m_open.end() || it->second.due < next->second.due)
                next = it;
        }
        if (next == m_open.end() || next->second.due == Clock::time_point::max()) {
            m_changed.wait(locker);
            continue;
        }
        if (next->second.due > Clock::now()) {
            // A copy: the wait lets go of the lock, and the connection's
            // entry may be gone before the wait reads its deadline again.
            const Clock::time_point due = next->second.due;
            m_changed.wait_until(locker, due);
            continue;
        }
        // Still open, so the library has not closed the descriptor. Shut
        // down once: the connection stays listed until it is closing.
        shutdown(next->second.fd, SHUT_RDWR);
        next->second.due = Clock::time_point::max();
    }
}

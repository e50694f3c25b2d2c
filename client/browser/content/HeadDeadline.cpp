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

void HeadDeadline::await(const void *connection, int fd)
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_awaited[connection] = {fd, Clock::now() + m_span};
    }
    m_changed.notify_all();
}

void HeadDeadline::release(const void *connection)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_awaited.erase(connection);
}

void HeadDeadline::run()
{
    std::unique_lock<std::mutex> locker(m_lock);
    while (!m_stopping) {
        if (m_awaited.empty()) {
            m_changed.wait(locker);
            continue;
        }
        auto next = m_awaited.begin();
        for (auto it = m_awaited.begin(); it != m_awaited.end(); ++it) {
            if (it->second.due < next->second.due)
                next = it;
        }
        if (next->second.due > Clock::now()) {
            m_changed.wait_until(locker, next->second.due);
            continue;
        }
        // Still registered, so the library has not closed the descriptor.
        shutdown(next->second.fd, SHUT_RDWR);
        m_awaited.erase(next);
    }
}

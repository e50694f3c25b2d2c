#include "client/browser/content/ForwardStream.h"

#include "client/browser/content/ContentBudget.h"

#include <microhttpd.h>

#include <cstring>

ForwardStream::ForwardStream(MHD_Connection *connection, qint64 capacity, ContentBudget *budget)
    : m_connection(connection), m_capacity(capacity), m_budget(budget)
{
}

ForwardStream::~ForwardStream()
{
    m_budget->release(heldLocked());
}

void ForwardStream::waitForHead()
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_headState != HeadState::Waiting || !m_connection)
        return;
    m_suspended = true;
    MHD_suspend_connection(m_connection);
}

ForwardStream::HeadState ForwardStream::head(Head &out) const
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_headState == HeadState::Ready)
        out = m_head;
    return m_headState;
}

ssize_t ForwardStream::read(char *buffer, size_t max)
{
    std::unique_lock<std::mutex> locker(m_lock);
    const qint64 held = heldLocked();
    if (held > 0) {
        const int n = int(qMin<qint64>(held, qint64(max)));
        std::memcpy(buffer, m_buffer.constData() + m_offset, size_t(n));
        m_offset += n;
        if (m_offset == m_buffer.size()) {
            m_buffer.clear();
            m_offset = 0;
        }
        m_budget->release(n);
        // Wake the writer once half the room is free again, not per read.
        std::function<void()> wake;
        if (m_writerWaits && heldLocked() <= m_capacity / 2) {
            m_writerWaits = false;
            wake = m_wake;
        }
        locker.unlock();
        if (wake)
            wake();
        return n;
    }
    if (m_finished)
        return m_complete ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
    if (m_connection) {
        m_suspended = true;
        MHD_suspend_connection(m_connection);
    }
    return 0;
}

void ForwardStream::detach()
{
    std::unique_lock<std::mutex> locker(m_lock);
    m_detached = true;
    m_connection = nullptr;
    m_suspended = false;
    m_budget->release(heldLocked());
    m_buffer.clear();
    m_offset = 0;
    const std::function<void()> wake = m_wake;
    locker.unlock();
    if (wake)
        wake();
}

void ForwardStream::setWake(std::function<void()> wake)
{
    std::unique_lock<std::mutex> locker(m_lock);
    m_wake = std::move(wake);
}

void ForwardStream::resumeReader(std::unique_lock<std::mutex> &locker)
{
    MHD_Connection *connection = m_suspended ? m_connection : nullptr;
    m_suspended = false;
    locker.unlock();
    // A suspended connection is not processed, so it cannot be closed
    // between the unlock and this call; the responder resumes nothing after
    // the relay has been stopped.
    if (connection)
        MHD_resume_connection(connection);
}

void ForwardStream::setHead(const Head &head)
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_headState != HeadState::Waiting || m_finished)
        return;
    m_head = head;
    m_headState = HeadState::Ready;
    resumeReader(locker);
}

qint64 ForwardStream::room() const
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_detached || m_finished)
        return 0;
    return qMax<qint64>(0, m_capacity - heldLocked());
}

void ForwardStream::append(const QByteArray &bytes)
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_detached || m_finished || bytes.isEmpty())
        return;
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    // The bytes are copied, never shared with the writer's array: a shared
    // array's count is dropped inside QtCore (clear() in read()), out of
    // the thread sanitizer's sight, and the writer's own drop would then
    // look like freeing memory the reader still used.
    m_buffer.append(bytes.constData(), bytes.size());
    m_budget->hold(bytes.size());
    if (heldLocked() >= m_capacity)
        m_writerWaits = true;
    resumeReader(locker);
}

void ForwardStream::finish(bool complete)
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_finished)
        return;
    m_finished = true;
    m_complete = complete;
    if (m_headState == HeadState::Waiting)
        m_headState = HeadState::Failed;
    resumeReader(locker);
}

bool ForwardStream::detached() const
{
    std::unique_lock<std::mutex> locker(m_lock);
    return m_detached;
}

#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <mutex>

#include <sys/types.h>

struct MHD_Connection;
class ContentBudget;

// The answer to one relayed request on its way from the relay thread (the
// ContentForwarder writes it) to the responder thread (the HTTP library
// reads it while sending). Thread-safe.
//
// The client's connection is suspended while it waits for the head or for
// body bytes and resumed as soon as they come (or the fetch ends), so no
// thread waits. Bounded: at most `capacity` bytes are held; the writer
// takes no more from the content server while room() is 0 and is woken
// (setWake) once the reader has made room.
class ForwardStream
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Head
    {
        int status = 0;
        Headers headers;
        qint64 length = -1; // -1: not known
    };
    enum class HeadState { Waiting, Ready, Failed };

    // `connection` is the client connection the answer goes to; `budget`
    // counts the bytes held.
    ForwardStream(MHD_Connection *connection, qint64 capacity, ContentBudget *budget);
    ~ForwardStream();
    ForwardStream(const ForwardStream &) = delete;
    ForwardStream &operator=(const ForwardStream &) = delete;

    // --- responder thread, from the library's callbacks

    // Suspends the connection until the head is known or the fetch ended.
    // Call from the request handler before the fetch is handed on.
    void waitForHead();
    HeadState head(Head &out) const;
    // The library's content reader: copies up to `max` bytes. Returns 0
    // (with the connection suspended until more comes) when nothing is
    // there yet; the library's end-of-stream or error value at the end.
    ssize_t read(char *buffer, size_t max);
    // The connection is done with the answer (sent, or the client went):
    // drops what is held and wakes the writer so it can stop.
    void detach();

    // --- relay thread

    // Called (from the responder thread) when the reader made room or
    // detached; it must only post work to the relay thread.
    void setWake(std::function<void()> wake);
    void setHead(const Head &head);
    qint64 room() const;
    void append(const QByteArray &bytes);
    // The fetch ended; `complete` false cuts the answer off (before the
    // head: the client is answered 502).
    void finish(bool complete);
    bool detached() const;

private:
    // Resumes the connection if it waits; unlocks `locker`.
    void resumeReader(std::unique_lock<std::mutex> &locker);
    qint64 heldLocked() const { return m_buffer.size() - m_offset; }

    // A standard lock, not Qt's: the thread sanitizer sees only its own.
    mutable std::mutex m_lock;
    MHD_Connection *m_connection;
    const qint64 m_capacity;
    ContentBudget *m_budget;
    std::function<void()> m_wake;
    HeadState m_headState = HeadState::Waiting;
    Head m_head;
    QByteArray m_buffer;
    int m_offset = 0; // bytes of m_buffer already read
    bool m_suspended = false;
    bool m_writerWaits = false;
    bool m_finished = false;
    bool m_complete = false;
    bool m_detached = false;
};

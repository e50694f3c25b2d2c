#pragma once
#include <QtGlobal>

#include <atomic>

// Counts the bytes the content responder holds for its clients, over all
// connections and threads: request bodies (reserved up front from their
// declared length, within a fixed budget) and answers not yet handed to
// the system. Thread-safe.
class ContentBudget
{
public:
    explicit ContentBudget(qint64 maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}

    // Reserves `bytes` for a request body. False, with nothing reserved,
    // when the bodies already held and `bytes` would exceed the budget.
    bool reserveBody(qint64 bytes);
    void releaseBody(qint64 bytes);

    // Answer bytes the responder holds (from creation until the library
    // lets them go).
    void hold(qint64 bytes);
    void release(qint64 bytes) { m_answers -= bytes; }

    // Reserved body bytes plus held answer bytes.
    qint64 bytes() const { return m_bodies.load() + m_answers.load(); }
    // The most bytes() has been.
    qint64 peak() const { return m_peak.load(); }

private:
    void notePeak();

    const qint64 m_maxBodyBytes;
    std::atomic<qint64> m_bodies{0};
    std::atomic<qint64> m_answers{0};
    std::atomic<qint64> m_peak{0};
};

/*
 * Keeps the byte counts in atomics. A body is reserved with a compare-and-swap loop, so two
 * reservations at once cannot together push the bodies past the budget. Each increase then raises
 * the recorded peak.
 */
#include "client/browser/content/ContentBudget.h"

bool ContentBudget::reserveBody(qint64 bytes)
{
    qint64 held = m_bodies.load();
    // A failed exchange reloads `held`, so the limit is checked again against the current total.
    do {
        if (bytes < 0 || held + bytes > m_maxBodyBytes)
            return false;
    } while (!m_bodies.compare_exchange_weak(held, held + bytes));
    notePeak();
    return true;
}

void ContentBudget::hold(qint64 bytes)
{
    m_answers += bytes;
    notePeak();
}

void ContentBudget::notePeak()
{
    const qint64 now = bytes();
    qint64 peak = m_peak.load();
    while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
    }
}

void ContentBudget::releaseBody(qint64 bytes)
{
    m_bodies -= bytes;
}

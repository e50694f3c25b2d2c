#include "platform/LogRateLimit.h"

LogRateLimit::LogRateLimit(Limits limits, Report report, Clock clock, QObject *parent)
    : QObject(parent), m_limits(limits), m_report(std::move(report)),
      m_clock(steadyClockOr(std::move(clock)))
{
    m_reportTimer.setSingleShot(true);
    connect(&m_reportTimer, &QTimer::timeout, this, &LogRateLimit::reportLeftOut);
}

LogRateLimit::~LogRateLimit()
{
    reportLeftOut();
}

bool LogRateLimit::admit()
{
    return admit(nullptr);
}

bool LogRateLimit::admit(const Size &size, qint64 weight)
{
    const auto now = m_clock();
    if (m_leftOut > 0 && now >= m_reportDue)
        reportLeftOut();
    if (!m_started || now - m_windowStart >= m_limits.window) {
        m_started = true;
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written >= m_limits.linesPerWindow)
        return leaveOut(now, m_windowStart + m_limits.window, weight);
    if (m_limits.bytesPerByteWindow > 0) {
        if (!m_byteStarted || now - m_byteWindowStart >= m_limits.byteWindow) {
            m_byteStarted = true;
            m_byteWindowStart = now;
            m_bytes = 0;
            m_bytesUsedUp = false;
        }
        // Once a line did not fit, the rest of the byte window is closed:
        // no further line is measured, so each costs the same small amount.
        const qint64 bytes = m_bytesUsedUp ? 0 : size ? size() : 0;
        if (m_bytesUsedUp || m_bytes + bytes > m_limits.bytesPerByteWindow) {
            m_bytesUsedUp = true;
            return leaveOut(now, m_byteWindowStart + m_limits.byteWindow, weight);
        }
        m_bytes += bytes;
    }
    ++m_written;
    return true;
}

bool LogRateLimit::leaveOut(TimePoint now, TimePoint windowEnd, qint64 weight)
{
    // One report for a run of lines left out, once every window that
    // refused one of them has passed: a byte window's lines make one line
    // a byte window, not one a line window.
    const bool first = m_leftOut == 0;
    m_leftOut += weight;
    if (first || windowEnd > m_reportDue) {
        m_reportDue = windowEnd;
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd - now);
        m_reportTimer.start(int(rest.count()) + 1);
    }
    return false;
}

void LogRateLimit::reportLeftOut()
{
    m_reportTimer.stop();
    if (m_leftOut == 0)
        return;
    const qint64 leftOut = m_leftOut;
    m_leftOut = 0;
    m_report(leftOut);
}

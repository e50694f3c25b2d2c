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
    const auto now = m_clock();
    if (!m_started || now - m_windowStart >= m_limits.window) {
        reportLeftOut();
        m_started = true;
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written < m_limits.linesPerWindow) {
        ++m_written;
        return true;
    }
    if (m_leftOut++ == 0) {
        const auto rest = m_limits.window - (now - m_windowStart);
        m_reportTimer.start(int(std::chrono::duration_cast<std::chrono::milliseconds>(rest).count()) + 1);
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

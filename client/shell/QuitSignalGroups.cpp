#include "client/shell/QuitSignalGroups.h"

QuitSignalGroups::QuitSignalGroups(SteadyClock clock) : m_clock(steadyClockOr(std::move(clock))) {}

bool QuitSignalGroups::startsRequest()
{
    const auto now = m_clock();
    // Measured from the request's first signal, not the latest: a stream
    // of signals does not stay one request for good.
    if (m_started && now - m_requestStart < kTogether)
        return false;
    m_started = true;
    m_requestStart = now;
    return true;
}

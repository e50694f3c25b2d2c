#pragma once
#include "platform/SteadyClock.h"

#include <chrono>

// Groups termination signals into quit requests: the signals that arrive
// together are one request. A logout sends SIGTERM and right after it
// SIGHUP (the session's scope is stopped); taken as two requests, the
// second would cut short the firmware update the first one waits for.
//
// A signal that arrives within kTogether of the one that started the last
// request belongs to that request; a later one starts a new request (a
// user who insists, a second kill). The time is read from `clock`.
class QuitSignalGroups
{
public:
    static constexpr std::chrono::milliseconds kTogether{2000};

    explicit QuitSignalGroups(SteadyClock clock = {});

    // Called for each signal as it is read: true when it starts a new quit
    // request, false when it belongs to the one before.
    bool startsRequest();

private:
    SteadyClock m_clock;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_requestStart;
};

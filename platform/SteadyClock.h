#pragma once
// The time a class with limits over time reads: the steady clock, or a
// clock a test hands it to step time by hand.
#include <chrono>
#include <functional>
#include <utility>

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// `clock`, or the steady clock when none is given.
inline SteadyClock steadyClockOr(SteadyClock clock)
{
    return clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); });
}

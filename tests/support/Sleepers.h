#pragma once
// Clocks for tests and benchmarks: pauses that are skipped, or recorded in
// the order they were asked for. Both may be shared between threads.
#include "platform/Sleeper.h"

#include <functional>
#include <mutex>
#include <vector>

// Every pause returns at once.
class NoPause : public Sleeper
{
public:
    void pause(int) override {}
};

// Every pause is recorded, not waited for; `onPause` (when set) runs after
// each, on the pausing thread.
class RecordingSleeper : public Sleeper
{
public:
    void pause(int milliseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pauses.push_back(milliseconds);
            total += milliseconds;
        }
        if (onPause)
            onPause();
    }

    // Read these while no pause runs.
    std::vector<int> pauses;
    long long total = 0;
    std::function<void()> onPause;

private:
    std::mutex m_mutex;
};

#include "libs/devlib_common/RetryLoop.h"

#include "platform/Sleeper.h"

namespace devlib {

RetryLoop::RetryLoop(Sleeper &sleeper, int tries, int pauseMs)
    : m_sleeper(sleeper), m_tries(tries), m_pauseMs(pauseMs)
{
}

int RetryLoop::run(const std::function<int()> &once) const
{
    int error = 0;
    // With 3 tries the order is run, pause, run, pause, run. With 0 tries or fewer, once is never
    // called and the result is 0.
    for (int attempt = 0; attempt < m_tries; ++attempt) {
        if (attempt > 0)
            m_sleeper.pause(m_pauseMs);
        error = once();
        if (error == 0)
            return 0;
    }
    return error;
}

} // namespace devlib

#pragma once
#include <functional>

class Sleeper;

namespace devlib {

// The device libraries' way to repeat a HID exchange the device refused:
// up to `tries` runs of one exchange, with a pause of `pauseMs` on the
// sleeper before each repeat (none before the first run, none after the
// last). An exchange answers 0 for done, anything else for its error.
class RetryLoop
{
public:
    RetryLoop(Sleeper &sleeper, int tries, int pauseMs);

    // 0 at the first run that answers 0, else the last run's error.
    int run(const std::function<int()> &once) const;

private:
    Sleeper &m_sleeper;
    int m_tries;
    int m_pauseMs;
};

} // namespace devlib

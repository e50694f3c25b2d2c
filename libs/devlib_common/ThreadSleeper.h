#pragma once
#include "platform/Sleeper.h"

namespace devlib {

// The device libraries' real clock: the calling thread sleeps. The
// libraries carry no Qt, so this stands beside the program's own Sleeper.
class ThreadSleeper final : public Sleeper
{
public:
    void pause(int milliseconds) override;
};

} // namespace devlib

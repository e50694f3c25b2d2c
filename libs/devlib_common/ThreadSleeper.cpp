/*
 * Sleeps the calling thread for the given milliseconds. Zero or a negative value returns at once.
 */
#include "libs/devlib_common/ThreadSleeper.h"

#include <chrono>
#include <thread>

namespace devlib {

void ThreadSleeper::pause(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace devlib

#pragma once

// Fixed pauses that the program takes on purpose (the device scan's settle
// time, a device library's pacing). Code that pauses takes a Sleeper so that
// tests and benchmarks can record the pause instead of waiting for it.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    // Blocks the calling thread for `milliseconds` (nothing for 0 or less).
    virtual void pause(int milliseconds) = 0;

    // The real clock: QThread::msleep. Shared, stateless, thread-safe.
    static Sleeper &system();
};

#pragma once

namespace devlib {

// An eventfd that wakes a thread blocked in poll(): signalled by one
// thread, seen by a reader that polls its descriptor. Stays signalled until
// consumed. Thread-safe.
class WakeEvent
{
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent &) = delete;
    WakeEvent &operator=(const WakeEvent &) = delete;

    void signal() const;
    // Clears the event; true when it was signalled.
    bool consume() const;
    // Waits up to `milliseconds` (forever when negative); true when
    // signalled (the event stays signalled).
    bool wait(int milliseconds) const;
    bool isSignalled() const { return wait(0); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace devlib

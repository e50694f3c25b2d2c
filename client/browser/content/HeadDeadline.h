#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

// A deadline for each request head as a whole. The HTTP library's idle
// time-out counts only silence, so a client that sends a byte of its head
// now and then would keep its connection, and its place under the
// connection limit, for ever. Here a head must be complete within `span`
// of the moment it is awaited (the connection opened, the previous answer
// went); when it is not, the connection's socket is shut down, and the
// library, reading its end, closes the connection.
//
// A thread of its own waits for the earliest deadline. The calls may come
// from any thread (the library's).
class HeadDeadline
{
public:
    explicit HeadDeadline(std::chrono::milliseconds span);
    ~HeadDeadline(); // ends the thread; no socket is touched afterwards
    HeadDeadline(const HeadDeadline &) = delete;
    HeadDeadline &operator=(const HeadDeadline &) = delete;

    // A head is awaited on `connection`, whose socket is `fd`, from now on.
    void await(const void *connection, int fd);
    // No head is awaited on `connection` any more: its head is in, or it is
    // closing. For a closing one, call before its socket is closed, so that
    // the descriptor is never shut down once it may name another file.
    void release(const void *connection);

private:
    using Clock = std::chrono::steady_clock;
    struct Awaited
    {
        int fd;
        Clock::time_point due;
    };

    void run();

    const std::chrono::milliseconds m_span;
    std::mutex m_lock; // guards the members below
    std::condition_variable m_changed;
    std::unordered_map<const void *, Awaited> m_awaited;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest is in place
};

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

    // `connection`, whose socket is `fd`, opened: its first head is
    // awaited from now on.
    void opened(const void *connection, int fd);
    // A further head is awaited on `connection` from now on (nothing once
    // it is closing).
    void await(const void *connection);
    // The head awaited on `connection` is in.
    void arrived(const void *connection);
    // `connection` is closing: call before its socket is closed, so that
    // the descriptor is never shut down once it may name another file.
    void closing(const void *connection);

private:
    using Clock = std::chrono::steady_clock;
    struct Open
    {
        int fd;
        Clock::time_point due; // max(): no head awaited
    };

    void run();

    const std::chrono::milliseconds m_span;
    std::mutex m_lock; // guards the members below
    std::condition_variable m_changed;
    std::unordered_map<const void *, Open> m_open;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest is in place
};

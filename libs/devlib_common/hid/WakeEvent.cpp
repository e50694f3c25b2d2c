/*
 * Wraps a non-blocking eventfd: signal adds 1 to its counter, consume reads the counter and resets
 * it, and wait polls it for readability without reading it.
 */
#include "libs/devlib_common/hid/WakeEvent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace devlib {

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakeEvent::signal() const
{
    const std::uint64_t one = 1;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool WakeEvent::consume() const
{
    std::uint64_t count = 0;
    // On an unsignalled event the non-blocking read fails, which gives false.
    return ::read(m_fd, &count, sizeof count) == ssize_t(sizeof count) && count > 0;
}

bool WakeEvent::wait(int milliseconds) const
{
    pollfd p{m_fd, POLLIN, 0};
    int n;
    // An interrupted poll restarts with the full timeout.
    while ((n = ::poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    return n > 0 && (p.revents & POLLIN);
}

} // namespace devlib

/*
 * Wraps an open hidraw descriptor as one top-level collection. Feature reports go through the
 * length-encoded HIDIOCSFEATURE/HIDIOCGFEATURE ioctls. Input reads block in poll() on the node and
 * the caller's wake event, and skip reports whose id belongs to another collection. Failures come
 * back as errno values, except that mapError turns a vanished device into kNotConnected.
 */
#include "libs/devlib_common/hid/HidrawDevice.h"

#include "libs/devlib_common/hid/WakeEvent.h"

#include <algorithm>
#include <cerrno>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace devlib {

HidrawDevice::HidrawDevice(int fd, const HidCaps &caps, std::vector<std::uint8_t> inputReportIds,
                           bool usesReportIds)
    : m_fd(fd), m_caps(caps), m_inputReportIds(std::move(inputReportIds)), m_usesReportIds(usesReportIds)
{
}

HidrawDevice::~HidrawDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int HidrawDevice::mapError(int error)
{
    return error == ENODEV || error == ESHUTDOWN ? hid_error::kNotConnected : error;
}

int HidrawDevice::setFeature(const std::uint8_t *report, std::size_t length)
{
    // The ioctl number carries the length in a 14-bit size field, so 0x3FFF is the largest length
    // it can encode; an empty report is refused as well.
    if (length == 0 || length > 0x3FFF)
        return EINVAL;
    const int n = ::ioctl(m_fd, HIDIOCSFEATURE(length), report);
    if (n < 0)
        return mapError(errno);
    // A partial write is reported as kShort rather than as success.
    return std::size_t(n) < length ? hid_error::kShort : 0;
}

int HidrawDevice::getFeature(std::uint8_t *report, std::size_t length, std::size_t *received)
{
    *received = 0;
    if (length == 0 || length > 0x3FFF)
        return EINVAL;
    const int n = ::ioctl(m_fd, HIDIOCGFEATURE(length), report);
    if (n < 0)
        return mapError(errno);
    *received = std::min(std::size_t(n), length);
    return 0;
}

bool HidrawDevice::ownsReport(std::uint8_t id) const
{
    return !m_usesReportIds
           || std::find(m_inputReportIds.begin(), m_inputReportIds.end(), id) != m_inputReportIds.end();
}

int HidrawDevice::readInput(std::uint8_t *report, std::size_t length, std::size_t *received,
                            const WakeEvent &wake)
{
    *received = 0;
    // Room is needed for the id byte plus at least one byte of report.
    if (length < 2)
        return EINVAL;
    // Without report ids the node gives the bare report; the 0 id goes first.
    const std::size_t offset = m_usesReportIds ? 0 : 1;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // The wake event is checked before the node and is not read here, so it stays signalled
        // and wins over input that is already waiting.
        if (fds[1].revents & POLLIN)
            return hid_error::kWoken;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return hid_error::kNotConnected;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(m_fd, report + offset, length - offset);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return mapError(errno);
        }
        if (n == 0)
            continue;
        // Example: with no ids, 64 bytes are read into report + 1, report[0] is set to 0 and
        // received is 65.
        if (offset)
            report[0] = 0;
        if (!ownsReport(report[0]))
            continue; // another collection's report on the same node
        *received = std::size_t(n) + offset;
        return 0;
    }
}

} // namespace devlib

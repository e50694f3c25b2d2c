/*
 * Records each exchange with a simulated device as one tab-separated line: the exchange, the path,
 * the error name and the bytes in hex. A line is kept in memory for take() while m_keep is set,
 * and appended to m_file when that names a file, which is opened anew for each line.
 */
#include "sim/hid/SimJournal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace hidsim {

std::string SimJournal::hex(const std::uint8_t *bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        // Each byte gives two lower-case digits, high half first: 0x0A becomes "0a".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string SimJournal::errorName(int error)
{
    switch (error) {
    case 0: return "ok";
    case ENODEV: return "ENODEV";
    case EIO: return "EIO";
    case EPIPE: return "EPIPE";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EINVAL: return "EINVAL";
    case EBADMSG: return "EBADMSG";
    // Values not listed show as "E" and the number, e.g. "E13".
    default: return "E" + std::to_string(error);
    }
}

void SimJournal::record(const char *exchange, const std::string &path, int error, const std::uint8_t *bytes,
                        std::size_t length)
{
    std::string line = std::string(exchange) + '\t' + path + '\t' + errorName(error) + '\t' + hex(bytes, length);
    if (m_keep)
        m_lines.push_back(line);
    if (m_file.empty())
        return;
    line += '\n';
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
        // The warning is printed once, but later lines are still tried.
        if (!m_fileFailed)
            std::fprintf(stderr, "hid-sim: cannot write the journal %s\n", m_file.c_str());
        m_fileFailed = true;
    }
    if (fd >= 0)
        ::close(fd);
}

std::vector<std::string> SimJournal::take()
{
    std::vector<std::string> lines;
    // The swap leaves the kept lines empty.
    lines.swap(m_lines);
    return lines;
}

} // namespace hidsim

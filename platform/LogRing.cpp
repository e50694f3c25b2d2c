#include "platform/LogRing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::uint16_t next(std::uint16_t position)
{
    return position + 1 == LogRing::kSize ? 0 : std::uint16_t(position + 1);
}
} // namespace

int LogRing::append(const char *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        if (m_full && m_oldest == m_write)
            m_oldest = next(m_oldest);
        m_bytes[m_write] = bytes[i];
        m_write = next(m_write);
        if (m_write == m_oldest)
            m_full = true;
    }
    return count;
}

QByteArray LogRing::contents() const
{
    if (!m_full)
        return QByteArray(m_bytes + m_oldest, m_write - m_oldest);
    // Full: the oldest byte is the one the next write overwrites.
    return QByteArray(m_bytes + m_write, kSize - m_write) + QByteArray(m_bytes, m_write);
}

void LogRing::clear()
{
    m_oldest = m_write = 0;
    m_full = false;
}

LogRing &LogRing::global()
{
    static LogRing ring;
    return ring;
}

int logPrint(const char *format, ...)
{
    char message[LogRing::kMessageSize] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    LogRing::global().append(message, int(std::strlen(message)));
    return 0;
}

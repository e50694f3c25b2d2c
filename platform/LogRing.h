#pragma once
#include <QByteArray>

#include <cstddef>
#include <cstdint>

// A process-wide ring of the last 64,000 logged bytes. The newest bytes
// overwrite the oldest; messages are not separated by anything the ring
// adds. Nothing in the program reads it: it is there for a debugger or a
// crash dump to look at.
class LogRing
{
public:
    static constexpr int kSize = 64000;
    static constexpr int kMessageSize = 8192; // 8,191 characters and a NUL

    // Appends `count` bytes; returns count.
    int append(const char *bytes, int count);
    // The stored bytes, oldest first.
    QByteArray contents() const;
    void clear();

    std::uint16_t oldestPosition() const { return m_oldest; }
    std::uint16_t writePosition() const { return m_write; }

    static LogRing &global();

private:
    std::uint16_t m_oldest = 0;
    std::uint16_t m_write = 0;
    bool m_full = false;
    char m_bytes[kSize] = {};
};

// printf-style logging into the global ring; a message is cut to 8,191
// characters. Always returns 0.
int logPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

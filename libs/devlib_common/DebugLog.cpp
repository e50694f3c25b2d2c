/*
 * Keeps a leveled debug log whose entries go either to a file on the desktop or to a debugger sink
 * that the environment supplies. setDebug stores the level, and for a non-zero level initDebug
 * resolves the path, picks the output and writes a first line. After that, log and vlog route each
 * entry by that pick. The level and the output choice are atomics and the path sits behind a
 * mutex, because entries arrive from several threads. Each file entry opens the file, appends to
 * it and closes it, so no descriptor is kept between entries.
 */
#include "libs/devlib_common/DebugLog.h"

#include "libs/devlib_common/DesktopFolder.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace devlib {

namespace {

constexpr const char *kPrefix = "RVDLL  ";
constexpr const char *kOpenFailed = "Open Log failed";

int openLogFile(const std::string &path)
{
    if (path.empty())
        return -1;
    // Append mode puts every write at the file's end. A path that initDebug emptied returns -1
    // here, so it counts as an open failure.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool writeAll(int fd, const std::string &bytes)
{
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    // Repeats until every byte is out, because write may take fewer bytes than asked. A failing
    // write ends the loop with false.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0)
            return false;
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

// The entries keep the byte form of a text-mode file: a line feed of a
// message is written as carriage return and line feed.
std::string textMode(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // Example: "a\nb" becomes "a\r\nb".
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

LogTime localNow()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    const std::time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &tm);
    LogTime t;
    t.year = unsigned(tm.tm_year + 1900);
    t.month = unsigned(tm.tm_mon + 1);
    t.day = unsigned(tm.tm_mday);
    t.hour = unsigned(tm.tm_hour);
    t.minute = unsigned(tm.tm_min);
    t.second = unsigned(tm.tm_sec);
    // Microseconds are cut to whole milliseconds, 0 to 999.
    t.millisecond = unsigned(tv.tv_usec / 1000);
    return t;
}

void toStandardError(const std::string &text)
{
    // A debugger shows each text as its own line; standard error needs the
    // line end that a debugger viewer adds by itself.
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    writeAll(STDERR_FILENO, line);
}

} // namespace

std::string formatText(const char *format, va_list args)
{
    va_list copy;
    // The first vsnprintf uses up a va_list, so it works on a copy and keeps args intact for the
    // second pass.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (std::size_t(n) < sizeof small)
        return std::string(small, std::size_t(n));
    // n leaves out the terminator. A 600-character text gets a 601-byte buffer, and the resize
    // then drops the trailing zero.
    std::string big(std::size_t(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, args);
    big.resize(std::size_t(n));
    return big;
}

LogEnvironment LogEnvironment::system()
{
    LogEnvironment env;
    env.debugger = toStandardError;
    env.desktopFolder = [] { return DesktopFolder::locate(); };
    env.now = localNow;
    return env;
}

DebugLog::DebugLog(LogEnvironment environment) : m_env(std::move(environment)) {}

void DebugLog::setDebug(int level)
{
    // Stored before initDebug, which reads the level to choose the output. Level 0 leaves the path
    // and the output as they were; only enabled() turns false.
    m_level.store(level);
    if (level != 0)
        initDebug();
}

std::string DebugLog::logPath() const
{
    // initDebug may replace the path while entries on other threads are reading it.
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_path;
}

void DebugLog::initDebug()
{
    // A path too long for the system is no path: the log then stays with
    // the debugger ("Open Log failed"), rather than writing a cut name.
    std::string path = m_env.desktopFolder() + "/" + kFileName;
    if (path.size() >= PATH_MAX)
        path.clear();
    {
        std::lock_guard<std::mutex> lock(m_pathLock);
        m_path = path;
    }
    // Cleared first, so any level other than 2, or a file that fails to open, leaves entries with
    // the debugger.
    m_toFile.store(false);
    if (level() == 2) {
        const int fd = openLogFile(path);
        if (fd < 0) {
            debugPrint("%s", kOpenFailed);
        } else {
            struct stat st{};
            // The size is checked only here. A file past 512,000 bytes is emptied once, and later
            // entries only append.
            if (::fstat(fd, &st) == 0 && st.st_size > kMaxFileSize)
                (void)::ftruncate(fd, 0);
            ::close(fd);
            m_toFile.store(true);
        }
    }
    const LogTime t = m_env.now();
    log("InitDebug  %04u-%02u-%02u %02u:%02u", t.year, t.month, t.day, t.hour, t.minute);
}

void DebugLog::log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

void DebugLog::vlog(const char *format, va_list args)
{
    if (!enabled())
        return;
    if (m_toFile.load())
        vfileLog(format, args);
    else
        vdebugPrint(format, args);
}

void DebugLog::debugPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vdebugPrint(format, args);
    va_end(args);
}

void DebugLog::debugRaw(const std::string &text)
{
    if (enabled())
        m_env.debugger(text);
}

void DebugLog::vdebugPrint(const char *format, va_list args)
{
    if (!enabled())
        return;
    // The 511-character cut counts the 7-character prefix, which leaves at most 504 characters for
    // the message.
    std::string text = kPrefix + formatText(format, args);
    if (text.size() > kDebuggerLimit)
        text.resize(kDebuggerLimit);
    m_env.debugger(text);
}

void DebugLog::vfileLog(const char *format, va_list args)
{
    // The file is opened anew for each entry, so a path that initDebug changes takes effect at the
    // next entry.
    const int fd = openLogFile(logPath());
    if (fd < 0) {
        m_env.debugger(kOpenFailed); // without the prefix; this entry is lost
        return;
    }
    const LogTime t = m_env.now();
    char stamp[32];
    // Minute 5, second 7 and millisecond 42 give "\r05:07.042   ". The date and hour appear only
    // in the InitDebug line.
    std::snprintf(stamp, sizeof stamp, "\r%02u:%02u.%03u   ", t.minute, t.second, t.millisecond);
    writeAll(fd, stamp + textMode(formatText(format, args)));
    ::close(fd);
}

} // namespace devlib

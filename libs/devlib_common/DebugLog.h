#pragma once
#include <atomic>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>

namespace devlib {

// Local time as the log writes it.
struct LogTime
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// What a log needs from its surroundings. Tests replace each part.
struct LogEnvironment
{
    // Receives each debugger text whole, "RVDLL  " prefix included.
    std::function<void(const std::string &text)> debugger;
    // The folder of "RVLog.txt" (DesktopFolder::locate in the library).
    std::function<std::string()> desktopFolder;
    std::function<LogTime()> now;

    // Standard error (one line per text), the XDG desktop folder, local time.
    static LogEnvironment system();
};

// The debug log of one device library.
//
// A level of 0 (the start) keeps every output silent. `setDebug` with any
// other level sets the log up again: level 2 writes entries to
// "<desktop>/RVLog.txt" (emptied first when it has grown past 512,000
// bytes; each entry starts with "\r" and "mm:ss.mmm   "), any other level
// writes to the debugger output ("RVDLL  " + message, cut to 511
// characters). A log file that cannot be opened falls back to the debugger.
//
// Thread-safe: the library's service thread and the host's calls log at
// once; each entry is written with one write.
class DebugLog
{
public:
    static constexpr long kMaxFileSize = 512000;
    static constexpr std::size_t kDebuggerLimit = 511;
    static constexpr const char *kFileName = "RVLog.txt";

    explicit DebugLog(LogEnvironment environment = LogEnvironment::system());
    DebugLog(const DebugLog &) = delete;
    DebugLog &operator=(const DebugLog &) = delete;

    // Stores the level; a level other than 0 sets the log up again and
    // writes the "InitDebug" line. 0 only silences every output.
    void setDebug(int level);
    int level() const { return m_level.load(std::memory_order_relaxed); }
    bool enabled() const { return level() != 0; }

    // One entry through the current output (file or debugger).
    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void vlog(const char *format, va_list args);
    // One entry to the debugger output, whatever the current output is.
    void debugPrint(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // A text straight to the debugger, without the prefix (nothing at level 0).
    void debugRaw(const std::string &text);

    std::string logPath() const;
    bool writesToFile() const { return m_toFile.load(); }

private:
    void initDebug();
    void vdebugPrint(const char *format, va_list args);
    void vfileLog(const char *format, va_list args);

    LogEnvironment m_env;
    std::atomic<int> m_level{0};
    std::atomic<bool> m_toFile{false};
    mutable std::mutex m_pathLock;
    std::string m_path;
};

// printf into a std::string of any length.
std::string formatText(const char *format, va_list args);

} // namespace devlib

#pragma once
#include "platform/SteadyClock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Keeps a kind of log line to a bounded rate, so that whatever makes them
// cannot fill the log: at most `linesPerWindow` lines are written per
// window of time and, when `bytesPerByteWindow` is set, at most that many
// bytes of lines per (longer) byte window; the rest are only counted, at a
// constant cost each (the caller neither formats nor writes them), and once
// the window that refused them has passed one line says how many were left
// out. Where lines are few and short, all are written.
//
// Use it from one thread, which runs an event loop (the line about what was
// left out comes from a timer when no further line comes).
class LogRateLimit : public QObject
{
public:
    using Clock = SteadyClock;
    // Writes the line that says `leftOut` lines were not written.
    using Report = std::function<void(qint64 leftOut)>;
    // The size in bytes that the line to be written takes in the log.
    using Size = std::function<qint64()>;

    struct Limits
    {
        int linesPerWindow = 50;
        std::chrono::milliseconds window{1000};
        // 0: lines are not bounded in bytes.
        qint64 bytesPerByteWindow = 0;
        std::chrono::milliseconds byteWindow{60000};
    };

    // `clock` null: the steady clock.
    LogRateLimit(Limits limits, Report report, Clock clock = nullptr, QObject *parent = nullptr);
    ~LogRateLimit() override; // reportLeftOut()

    // True when one more line may be written now; false when it is to be
    // left out (it is counted). A window that has passed is reported first.
    bool admit();
    // The same for a line of `size()` bytes that stands for `weight` lines
    // when it is left out (a line that itself counts lines left out
    // elsewhere). `size` is asked only when the line window has room, so
    // measuring costs at most the line rate, and not at all once a line
    // of the byte window did not fit (the window is then closed); null: 0
    // bytes.
    bool admit(const Size &size, qint64 weight = 1);

    // The lines left out since the last report.
    qint64 leftOut() const { return m_leftOut; }

    // Reports the lines left out so far, if any.
    void reportLeftOut();

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Counts a line left out whose report is due once `windowEnd` has
    // passed.
    bool leaveOut(TimePoint now, TimePoint windowEnd, qint64 weight);

    const Limits m_limits;
    Report m_report;
    Clock m_clock;
    TimePoint m_windowStart{};
    bool m_started = false;
    int m_written = 0; // in the current window
    TimePoint m_byteWindowStart{};
    bool m_byteStarted = false;
    qint64 m_bytes = 0; // in the current byte window
    bool m_bytesUsedUp = false; // a line of the current byte window did not fit
    qint64 m_leftOut = 0;
    TimePoint m_reportDue{}; // when lines are left out: the end of the last window that refused one
    QTimer m_reportTimer; // reports once the windows that refused lines have passed
};

#pragma once
#include "platform/SteadyClock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Keeps a kind of log line to a bounded rate, so that whatever makes them
// cannot fill the log: at most `linesPerWindow` lines are written per
// window of time; the rest are only counted, at a constant cost each (the
// caller neither formats nor writes them), and once their window has passed
// one line says how many were left out. Where lines are few, all are
// written.
//
// Use it from one thread, which runs an event loop (the line about what was
// left out comes from a timer when no further line comes).
class LogRateLimit : public QObject
{
public:
    using Clock = SteadyClock;
    // Writes the line that says `leftOut` lines were not written.
    using Report = std::function<void(qint64 leftOut)>;

    struct Limits
    {
        int linesPerWindow = 50;
        std::chrono::milliseconds window{1000};
    };

    // `clock` null: the steady clock.
    LogRateLimit(Limits limits, Report report, Clock clock = nullptr, QObject *parent = nullptr);
    ~LogRateLimit() override; // reportLeftOut()

    // True when one more line may be written now; false when it is to be
    // left out (it is counted). A window that has passed is reported first.
    bool admit();

    // Reports the lines left out so far, if any.
    void reportLeftOut();

private:
    const Limits m_limits;
    Report m_report;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_windowStart{};
    bool m_started = false;
    int m_written = 0; // in the current window
    qint64 m_leftOut = 0;
    QTimer m_reportTimer; // reports once a window with lines left out has passed
};

#pragma once
#include <QByteArray>
#include <QString>

#include <memory>

// The five live figures that "GetPerformance" answers: processor clock
// (GHz), two figures nothing computes (0), the call rate and the used
// physical memory (GB). Each refresh measures the clock over 50 ms, so it
// blocks the calling thread that long.
class PerformanceFigures
{
public:
    // Where the measurements come from; the system probe reads the
    // processor's time-stamp counter, /proc/meminfo and the system clock.
    class Probe
    {
    public:
        virtual ~Probe() = default;
        // The time-stamp counter's increase over a 50 ms sleep.
        virtual qint64 ticksOver50ms();
        // The text of /proc/meminfo; empty when it cannot be read.
        virtual QByteArray meminfo();
        // The system time in microseconds.
        virtual qint64 nowMicroseconds();
    };

    // `probe` null: the system probe.
    explicit PerformanceFigures(std::unique_ptr<Probe> probe = nullptr);

    // Refreshes the figures (system figures, then the call rate) and
    // returns the reply: a compact JSON array of the five figures, each
    // written in fixed notation with two decimals.
    QString refresh();

    void updateSystemFigures();
    void updateCallRate();
    QString replyText() const;
    float figure(int index) const { return m_figures[index]; }

    // Measures the processor clock in MHz: the time-stamp counter's
    // increase over a 50 ms sleep (see clockMHz).
    int cpuClockMHz();
    // MHz of a counter increase over 50 ms, taken as a signed 32-bit number.
    static int clockMHz(qint64 ticks);
    // Used physical memory in GB (MiB / 1,000) from a /proc/meminfo text;
    // false when MemTotal or MemAvailable is missing.
    static bool usedMemory(const QByteArray &meminfo, float &gigabytes);

private:
    std::unique_ptr<Probe> m_probe;
    float m_figures[5] = {0, 0, 0, 0, 0};

    // Call rate: calls counted in the current window of more than 2 s.
    bool m_rateStarted = false;
    qint64 m_windowStartUs = 0;
    int m_callsInWindow = 0;
    double m_rate = 0;
};

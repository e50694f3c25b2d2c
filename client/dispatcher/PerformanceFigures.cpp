/*
 * Gathers the figures that "GetPerformance" reports and writes them as a JSON reply. refresh first
 * measures the clock and reads the memory text through the probe, then counts the call into the
 * rate window, and replyText formats all five stored figures. The figures and the rate window
 * persist between calls, so a figure that cannot be measured keeps its last value and the rate
 * depends on how often refresh runs.
 */
#include "client/dispatcher/PerformanceFigures.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {
constexpr qint64 kRateWindowUs = 2000000;

// Value of a "Name:   1234 kB" line of /proc/meminfo in kB; -1 when absent.
qint64 meminfoKb(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        // The colon is part of the match, so a name never matches a longer one; "MemTotal:   16384
        // kB" leaves "16384 kB" after simplified() and gives 16384.
        if (!line.startsWith(name + ':'))
            continue;
        const QList<QByteArray> parts = line.mid(name.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        return ok ? value : -1;
    }
    return -1;
}
} // namespace

qint64 PerformanceFigures::Probe::ticksOver50ms()
{
#if defined(__x86_64__) || defined(__i386__)
    const quint64 before = __rdtsc();
    QThread::msleep(50);
    return qint64(__rdtsc() - before);
#else
    // Without a counter to read the clock figure is 0, but the call still takes 50 ms.
    QThread::msleep(50);
    return 0;
#endif
}

QByteArray PerformanceFigures::Probe::meminfo()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    // A /proc file reports no size: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 PerformanceFigures::Probe::nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

PerformanceFigures::PerformanceFigures(std::unique_ptr<Probe> probe)
    : m_probe(probe ? std::move(probe) : std::make_unique<Probe>())
{
}

int PerformanceFigures::clockMHz(qint64 ticks)
{
    // Ticks per 50 ms divided by 50,000 give MHz: 150,000,000 ticks become 3,000.
    return qint32(quint32(quint64(ticks))) / 50000;
}

int PerformanceFigures::cpuClockMHz()
{
    return clockMHz(m_probe->ticksOver50ms());
}

bool PerformanceFigures::usedMemory(const QByteArray &meminfo, float &gigabytes)
{
    const qint64 totalKb = meminfoKb(meminfo, "MemTotal");
    const qint64 availableKb = meminfoKb(meminfo, "MemAvailable");
    if (totalKb < 0 || availableKb < 0)
        return false;
    // kB × 1024 / 1,048,576 is MiB: MemTotal 16,000,000 and MemAvailable 8,000,000 give 15,625 −
    // 7,812.5 MiB, stored as 7.81.
    const double totalMiB = double(totalKb) * 1024.0 / 1048576.0;
    const double availableMiB = double(availableKb) * 1024.0 / 1048576.0;
    gigabytes = float((totalMiB - availableMiB) / 1000.0);
    return true;
}

void PerformanceFigures::updateSystemFigures()
{
    m_figures[0] = float(cpuClockMHz() / 1024.0);
    qDebug().noquote() << QString::asprintf("cpu:%.02f GHz", double(m_figures[0]));

    float used = 0;
    if (usedMemory(m_probe->meminfo(), used)) { // else the figure keeps its value
        m_figures[4] = used;
        qDebug().noquote() << QString::asprintf("use mem:%.02f GB", double(used));
    }
}

void PerformanceFigures::updateCallRate()
{
    const qint64 now = m_probe->nowMicroseconds();
    // The first call opens the window, so the rate stays 0 until a call comes more than 2 s after
    // the window began.
    if (!m_rateStarted) {
        m_rateStarted = true;
        m_windowStartUs = now;
    }
    const qint64 elapsedUs = now - m_windowStartUs;
    if (elapsedUs > kRateWindowUs) {
        // Five calls counted and a sixth at 2.5 s give 2 calls per second, so figure 3 becomes
        // 1000; the sixth call is counted in the new window.
        m_rate = m_callsInWindow / (double(elapsedUs) / 1e6);
        m_callsInWindow = 0;
        m_windowStartUs = now;
    }
    ++m_callsInWindow;
    m_figures[3] = float(m_rate * 1000.0 / 2.0);
}

QString PerformanceFigures::replyText() const
{
    QJsonArray array;
    for (const float f : m_figures)
        array.append(QString::number(f, 'f', 2));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString PerformanceFigures::refresh()
{
    updateSystemFigures();
    updateCallRate();
    return replyText();
}

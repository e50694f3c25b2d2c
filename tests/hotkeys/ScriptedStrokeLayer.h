#pragma once
#include "client/hotkeys/MonitorOutput.h"
#include "platform/StrokeLayer.h"

#include <QMap>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>

// A stroke layer that plays a script of strokes and records what is sent
// on. Devices 1..10 are keyboards, 11..20 mice, ids as given. With `hold`
// set, wait blocks after the script until push() adds a stroke or
// interrupt() (a monitor that never runs out of strokes).
class ScriptedStrokeLayer : public StrokeLayer
{
public:
    QMap<int, QString> ids;
    std::deque<std::pair<int, Stroke>> script;
    bool contextAvailable = true;
    bool hold = false;
    QStringList log; // "context", "filters ffff 3ff", "send <device> <code> <state>", "destroy"

    bool createContext() override { log << "context"; return contextAvailable; }
    void setKeyboardFilter(std::uint16_t f) override { m_keyFilter = f; }
    void setMouseFilter(std::uint16_t f) override
    {
        log << QStringLiteral("filters %1 %2").arg(m_keyFilter, 0, 16).arg(f, 0, 16);
    }
    int wait() override
    {
        if (!contextAvailable)
            return 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (script.empty() && hold && !m_interrupted) {
            m_holding = true;
            m_holdingChanged.notify_all();
            m_wake.wait(lock);
        }
        return script.empty() || m_interrupted ? 0 : script.front().first;
    }
    int receive(int device, Stroke *stroke) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (device == 0 || script.empty())
            return 0;
        *stroke = script.front().second;
        script.pop_front();
        return 1;
    }
    QString hardwareId(int device) const override { return ids.value(device); }
    bool isKeyboard(int device) const override { return device >= 1 && device <= 10; }
    bool isMouse(int device) const override { return device >= 11 && device <= 20; }
    void send(int device, const Stroke &s) override
    {
        log << QStringLiteral("send %1 %2 %3").arg(device).arg(s.code, 0, 16).arg(s.state, 0, 16);
    }
    void destroyContext() override { log << "destroy"; }
    void interrupt() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
        m_wake.notify_all();
    }
    // Any thread: adds a stroke to the script and wakes a holding wait.
    void push(int device, const Stroke &stroke)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        script.emplace_back(device, stroke);
        m_wake.notify_all();
    }
    // Blocks until the loop waits past the end of the script.
    void waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_holding)
            m_holdingChanged.wait(lock);
    }

private:
    std::uint16_t m_keyFilter = 0;
    // Standard locks: the thread sanitizer sees them, not Qt's.
    std::mutex m_mutex;
    std::condition_variable m_wake, m_holdingChanged;
    bool m_interrupted = false;
    bool m_holding = false;
};

class RecordingMonitorOutput : public MonitorOutput
{
public:
    QStringList hotKeys;
    QStringList reports; // "1,0,1,116"
    void sendHotKey(const QString &name) override { hotKeys << name; }
    void sendRemapReport(const std::uint8_t r[4]) override
    {
        reports << QStringLiteral("%1,%2,%3,%4").arg(r[0]).arg(r[1]).arg(r[2]).arg(r[3]);
    }
};

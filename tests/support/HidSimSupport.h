#pragma once
// Fixtures for the device library tests: a clock that records pauses, a
// window message recorder, a log that captures its debugger output, the
// simulated HID devices with short names for their interfaces, and golden
// report bytes written sparsely ("offset: bytes; ...", the rest 0).

#include "libs/devlib_common/DebugLog.h"
#include "libs/ravelink/MessagePoster.h"
#include "platform/Sleeper.h"
#include "sim/hid/SimJournal.h"
#include "sim/hid/SimulatedHidBackend.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// General data bytes (from byte 0) that the host's default mouse
// configuration record gives: its DPI part (byte 0, rate nibble, stage
// byte, mask, four values, stage colours) and its lighting (entries 1..9
// by their own mode code, entry 2 selected).
const QString kHostDefaultDpi = "0: 64 00 03 24 f0 0b 13 27 31; 45: ff 00 00 00 00 ff 00 ff 00 ff 00 ff";
const QString kHostDefaultLighting =
    "61: 02 43 00 40 00 00 ff 43 07 "
    "00 00 ff 00 ff 00 00 00 ff ff 00 ff ff ff 00 00 ff ff ff ff ff 03 43 40 "
    "00 00 ff 00 ff 00 00 00 ff ff 00 ff ff ff 00 00 ff ff ff ff ff; "
    "124: 43 00 00 ff 00 ff 00 43 43; 144: a5";

// A pause that is recorded, not waited for (with `briefly`, each one
// sleeps a millisecond, so that other threads run in it). Thread-safe.
class PauseRecorder : public Sleeper
{
public:
    void pause(int milliseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pauses.push_back(milliseconds);
        }
        if (briefly)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> briefly{false};
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<int> pauses;
        pauses.swap(m_pauses);
        return pauses;
    }

private:
    std::mutex m_lock;
    std::vector<int> m_pauses;
};

// The window messages a library posts, in order. Thread-safe.
class MessageRecorder : public ravelink_lib::MessagePoster
{
public:
    struct Message
    {
        std::uintptr_t window;
        std::uint32_t message, wParam, lParam;
    };
    void post(std::uintptr_t window, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back({window, message, wParam, lParam});
        m_changed.notify_all();
    }
    // Waits until `count` messages arrived (a guard against a hang, not a
    // time limit of the behaviour).
    bool waitFor(std::size_t count, int guardMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(guardMs),
                                  [&] { return m_messages.size() >= count; });
    }
    std::vector<Message> messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

// A log environment whose debugger output and files stay in the test.
class LogCapture
{
public:
    explicit LogCapture(std::string desktop = "/nonexistent-desktop") : m_desktop(std::move(desktop)) {}

    devlib::LogEnvironment environment()
    {
        devlib::LogEnvironment env;
        env.debugger = [this](const std::string &text) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines << QString::fromStdString(text);
        };
        env.desktopFolder = [this] { return m_desktop; };
        env.now = [] {
            devlib::LogTime t;
            t.year = 2024, t.month = 3, t.day = 9, t.hour = 14, t.minute = 7, t.second = 5, t.millisecond = 42;
            return t;
        };
        return env;
    }
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        QStringList lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    std::string m_desktop;
    std::mutex m_lock;
    QStringList m_lines;
};

// "offset: hex bytes; offset: hex bytes" placed into `length` zero bytes,
// offsets counted from `base`; the bytes as the journal writes them.
inline std::vector<std::uint8_t> sparseBytes(int length, const QString &layout, int base = 0)
{
    std::vector<std::uint8_t> bytes(std::size_t(length), 0);
    for (const QString &item : layout.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int colon = item.indexOf(QLatin1Char(':'));
        int at = base + (colon < 0 ? 0 : item.left(colon).trimmed().toInt());
        const QString hex = colon < 0 ? item : item.mid(colon + 1);
        for (const QString &b : hex.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (at >= 0 && at < length)
                bytes[std::size_t(at)] = std::uint8_t(b.toUInt(nullptr, 16));
            ++at;
        }
    }
    return bytes;
}

inline QString hexText(const std::vector<std::uint8_t> &bytes)
{
    return QString::fromStdString(hidsim::SimJournal::hex(bytes.data(), bytes.size()));
}

// A report of `length` bytes: `head` from offset 0, `body` from `bodyAt`.
inline QString report(int length, const QString &head, int bodyAt = 0, const QString &body = QString())
{
    std::vector<std::uint8_t> bytes = sparseBytes(length, head);
    const std::vector<std::uint8_t> tail = sparseBytes(length, body, bodyAt);
    for (std::size_t i = std::size_t(bodyAt); i < bytes.size(); ++i)
        bytes[i] |= tail[i];
    return hexText(bytes);
}

// The simulated devices, with the journal in memory and each interface's
// path replaced by a short name in journal lines: "<exchange> <name>
// <outcome> <bytes>" (input reads left out: the service thread reads at
// its own pace).
class SimDevices
{
public:
    SimDevices() { backend.keepJournal(true); }

    void name(const QString &path, const QString &shortName) { m_names[path] = shortName; }

    QStringList takeJournal(bool withInputReads = false)
    {
        QStringList lines;
        for (const std::string &raw : backend.takeJournal()) {
            QStringList f = QString::fromStdString(raw).split(QLatin1Char('\t'));
            if (f.size() != 4 || (!withInputReads && f[0] == QLatin1String("read-input")))
                continue;
            const QString exchange = f[0] == QLatin1String("set-feature")   ? QStringLiteral("set")
                                     : f[0] == QLatin1String("get-feature") ? QStringLiteral("get")
                                                                            : QStringLiteral("read");
            QString line = exchange + QLatin1Char(' ') + m_names.value(f[1], f[1]);
            if (f[2] != QLatin1String("ok"))
                line += QLatin1Char(' ') + f[2];
            if (!f[3].isEmpty())
                line += QLatin1Char(' ') + f[3];
            lines << line;
        }
        return lines;
    }

    hidsim::SimulatedHidBackend backend;

private:
    QMap<QString, QString> m_names;
};

// Lines of the simulation's journal file ("<exchange>\t<path>\t<outcome>\t
// <bytes>", as TAVRO_HID_SIM_JOURNAL gets them) as "<exchange> <name>
// <bytes>", with short names for the receiver's and keyboard's interfaces.
// Input reads are kept with `withInputReads` (the service thread reads at
// its own pace); a failed exchange is kept with its outcome after the name
// with `withFailures`, and left out otherwise.
inline QStringList shortSimJournal(const QStringList &lines, bool withInputReads, bool withFailures)
{
    static const QMap<QString, QString> names{{"sim/keyboard#VID_05AC&PID_024F&MI_01&COL01", "kb-cmd"},
                                              {"sim/keyboard#VID_05AC&PID_024F&MI_01&COL02", "kb-data"},
                                              {"sim/receiver#VID_258A&PID_002E&MI_01&COL01", "rx-cmd"},
                                              {"sim/receiver#VID_258A&PID_002E&MI_01&COL02", "rx-data"},
                                              {"sim/receiver#VID_258A&PID_002E&MI_01&COL03", "rx-notify"}};
    QStringList out;
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() != 4 || (!withInputReads && f[0] == QLatin1String("read-input")))
            continue;
        const bool ok = f[2] == QLatin1String("ok");
        if (!ok && !withFailures)
            continue;
        out << f[0] + " " + names.value(f[1], f[1]) + (ok ? QString() : " " + f[2]) + " " + f[3];
    }
    return out;
}

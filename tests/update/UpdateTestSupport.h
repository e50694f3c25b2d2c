#pragma once
// Fixtures of the update tests: a log that several threads write into, a
// clock and a process starter that record into it, the simulated Porthaven
// with its device file and journal, and firmware files built in the test.

#include "client/devices/PorthavenApi.h"
#include "platform/ProcessStarter.h"
#include "platform/Sleeper.h"
#include "tests/support/HidPaths.h"
#include "tests/support/JournalLines.h"
#include "tests/support/SimPorthaven.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>

// What happened, in order, from any thread.
class EventLog
{
public:
    void add(const QString &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events << event;
    }
    QStringList events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList all;
        all.swap(m_events);
        return all;
    }
    // Only the events that start with `prefix`, without it.
    QStringList only(const QString &prefix) const
    {
        QStringList found;
        for (const QString &e : events())
            if (e.startsWith(prefix))
                found << e.mid(prefix.size());
        return found;
    }

private:
    mutable std::mutex m_mutex; // standard: the thread sanitizer sees it
    QStringList m_events;
};

// A pause that is logged as "pause <ms>", not waited for. With `hold` set
// to n, the n-th pause (1: the first) waits until `release()`, so a test
// can act while a run is under way.
class RecordingSleeper : public Sleeper
{
public:
    explicit RecordingSleeper(EventLog &log, int hold = 0) : m_log(log), m_hold(hold) {}
    void pause(int milliseconds) override
    {
        m_log.add(QStringLiteral("pause %1").arg(milliseconds));
        if (++m_pauses == m_hold) {
            m_held.release();
            m_gate.acquire();
        }
    }
    // Waits until the held pause is reached.
    bool waitUntilHeld(int ms = 30000) { return m_held.tryAcquire(1, ms); }
    void release() { m_gate.release(); }

private:
    EventLog &m_log;
    const int m_hold;
    std::atomic<int> m_pauses{0};
    QSemaphore m_held;
    QSemaphore m_gate;
};

// Logs every start as "start <program> [args] in <folder>" or
// "startElevated ..."; with `run` set the program is really started, as a
// plain start in both cases (no elevation tool in tests).
class RecordingStarter : public ProcessStarter
{
public:
    explicit RecordingStarter(EventLog &log, bool run = false) : m_log(log), m_run(run) {}
    bool start(const QString &program, const QStringList &arguments, const QString &folder) override
    {
        m_log.add(describe(QStringLiteral("start"), program, arguments, folder));
        return m_run && ProcessStarter::start(program, arguments, folder);
    }
    bool startElevated(const QString &program, const QStringList &arguments, const QString &folder) override
    {
        m_log.add(describe(QStringLiteral("startElevated"), program, arguments, folder));
        return m_run && ProcessStarter::start(program, arguments, folder);
    }

private:
    static QString describe(const QString &how, const QString &program, const QStringList &arguments,
                            const QString &folder)
    {
        return QStringLiteral("%1 %2 [%3] in %4").arg(how, program, arguments.join(QLatin1Char('|')), folder);
    }
    EventLog &m_log;
    bool m_run;
};

// The mouse every firmware test updates, and the path its boot loader has.
inline const QString kMousePath = hidPath(QStringLiteral("vid_258a&pid_0012&mi_01&col02"));
inline const QString kMouseBootLoader = hidPath(QStringLiteral("vid_258a&pid_ff12"));

inline QJsonObject mouseDevice(const QJsonObject &bootLoaderFaults = QJsonObject())
{
    QJsonObject device{{"path", kMousePath}, {"model", "QOX-WUV-V1.1.0.02"}, {"version", "1.02"}};
    if (!bootLoaderFaults.isEmpty())
        device.insert("bootLoader", bootLoaderFaults);
    return device;
}

// The device record the scan makes of the mouse, as far as the update reads it.
inline QJsonObject mouseRecord()
{
    return {{"Version", "QOX-WUV-V1.1.0"}, {"DevicePath", kMousePath}};
}

// Bytes as the journal writes them: lower-case hex pairs, blank-separated.
inline QString journalBytes(const QByteArray &bytes)
{
    return JournalLines::hexBytes(bytes);
}

// A firmware file: kind at 0, `second` at 4, `image` at 264, L at 66,143
// and the check value at 66,151; `fileSize` bytes long (the image may run
// over the two fields, which are written last).
struct FirmwareFile
{
    QByteArray image;
    quint32 kind = 0x1016;
    quint32 second = 0;
    quint64 length = ~quint64(0); // all ones: the image's own length
    quint32 checkValue = 0x0a0b0c0d;
    int fileSize = 67200;

    QByteArray bytes() const
    {
        QByteArray file(qMax(fileSize, 66155), '\0');
        auto put = [&file](int offset, quint64 value, int size) {
            for (int i = 0; i < size; ++i)
                file[offset + i] = char(value >> (8 * i));
        };
        put(0, kind, 4);
        put(4, second, 4);
        file.replace(264, image.size(), image);
        put(66143, length == ~quint64(0) ? quint64(image.size()) : length, 8);
        put(66151, checkValue, 4);
        return file.left(fileSize);
    }
    bool write(const QString &path) const
    {
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(bytes()) == bytes().size();
    }
};

// An image whose bytes differ from block to block.
inline QByteArray testImage(int length)
{
    QByteArray image(length, '\0');
    for (int i = 0; i < length; ++i)
        image[i] = char((i * 7 + i / 2000) & 0xff);
    return image;
}

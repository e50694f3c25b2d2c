#pragma once
// Fixtures shared by the device tests: the simulated Porthaven driven by a
// JSON description, its call journal, a clock that records pauses, and the
// recording stand-ins of the two device libraries.

#include "platform/Sleeper.h"
#include "tests/devices/probes/ProbeState.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

// A pause that is recorded, not waited for.
class RecordingSleeper : public Sleeper
{
public:
    void pause(int milliseconds) override
    {
        pauses.push_back(milliseconds);
        if (onPause)
            onPause();
    }
    std::vector<int> pauses;
    std::function<void()> onPause;
};

// An interface path of the usual form around `core` (such as
// "vid_05ac&pid_024f&mi_01&col02").
inline QString hidPath(const QString &core, int instance = 0)
{
    return QStringLiteral("\\\\?\\hid#%1#7&1a2b3c4d&0&%2#{4d1e55b2-f16f-11cf-88cb-001111000030}")
        .arg(core)
        .arg(instance, 4, 10, QLatin1Char('0'));
}

// The simulated Porthaven's device file and journal, in a folder of its own
// per fixture; each `setDevices` writes a new file so the simulator reads it.
class SimPorthaven
{
public:
    SimPorthaven()
    {
        qputenv("PORTHAVEN_SIM_JOURNAL", QFile::encodeName(m_dir.filePath(QStringLiteral("journal"))));
        setDevices(QJsonArray());
    }
    ~SimPorthaven()
    {
        qunsetenv("PORTHAVEN_SIM_JOURNAL");
        qunsetenv("PORTHAVEN_SIM_DEVICES");
    }

    void setDevices(const QJsonArray &devices)
    {
        const QString name = m_dir.filePath(QStringLiteral("devices-%1.json").arg(++m_files));
        QFile file(name);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson());
        qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(name));
    }

    // Journal lines since the last call (tab-separated fields).
    QStringList takeJournal()
    {
        QFile file(m_dir.filePath(QStringLiteral("journal")));
        QStringList lines;
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(m_journalRead);
            const QByteArray bytes = file.readAll();
            m_journalRead += bytes.size();
            lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        return lines;
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    qint64 m_journalRead = 0;
};

// The state block of a stand-in library built next to the tests. The
// library stays loaded (QLibrary's destructor does not unload it).
template <typename State, typename Getter> State *probeState(const char *baseName)
{
    QLibrary library(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                     + QLatin1String(baseName));
    if (!library.load())
        return nullptr;
    auto get = reinterpret_cast<Getter>(library.resolve("probe_state"));
    return get ? get() : nullptr;
}

inline KeyvarnProbeState *keyvarnProbe()
{
    return probeState<KeyvarnProbeState, KeyvarnProbeState_t>("KeyvarnProbe");
}

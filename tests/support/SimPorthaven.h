#pragma once
// The simulated Porthaven (libPorthaven.so built next to the tests) driven
// by a JSON device description, with its call journal; both in a folder of
// their own per fixture. Set in the environment the simulator reads, so one
// fixture at a time.
#include "tests/support/FinishedLines.h"
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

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
    SimPorthaven(const SimPorthaven &) = delete;
    SimPorthaven &operator=(const SimPorthaven &) = delete;

    // Each call writes a new file, so the simulator reads it anew.
    void setDevices(const QJsonArray &devices)
    {
        const QString name = m_dir.filePath(QStringLiteral("devices-%1.json").arg(++m_files));
        QFile file(name);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson());
        qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(name));
    }

    // Journal lines finished since the last call (tab-separated fields).
    QStringList takeJournal()
    {
        const QByteArray bytes = FinishedLines::bytesFrom(m_dir.filePath(QStringLiteral("journal")), m_journalRead);
        m_journalRead += bytes.size();
        return FinishedLines::split(bytes);
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    qint64 m_journalRead = 0;
};

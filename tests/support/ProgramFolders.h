#pragma once
// The folders of an end-to-end test that runs the whole program in its own
// process: the simulated Porthaven's device file and journal, the test's
// resource pack, and the configuration and cache folders, all in one
// temporary folder. useInEnvironment() points the program and the
// simulator there; call it before the program starts.
#include "tests/support/FinishedLines.h"
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>

struct ProgramFolders
{
    QTemporaryDir root;
    QString devices() const { return root.filePath("devices.json"); }
    QString journal() const { return root.filePath("journal.txt"); }
    // Entry names start with the pack's base name, as the pack builder writes them.
    QString pack() const { return root.filePath("theme.pak"); }
    QString config() const { return root.filePath("config"); }
    QString cache() const { return root.filePath("cache"); }
    QString hidJournal() const { return root.filePath("hid-journal.txt"); }

    void useInEnvironment() const
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache()));
        qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(devices()));
        qputenv("PORTHAVEN_SIM_JOURNAL", QFile::encodeName(journal()));
    }

    // The simulated HID devices `devices` (such as "receiver,keyboard")
    // that the program's device libraries find, their journal in
    // hidJournal(); call it before the program starts.
    void useHidSimulation(const QByteArray &devices) const
    {
        qputenv("TAVRO_HID_SIM", devices);
        qputenv("TAVRO_HID_SIM_JOURNAL", QFile::encodeName(hidJournal()));
    }

    // Replaces the device file whole (written aside, then renamed), so the
    // simulator never reads half of it.
    bool writeDevices(const QJsonArray &devices) const
    {
        QSaveFile file(this->devices());
        return file.open(QIODevice::WriteOnly)
               && file.write(QJsonDocument(QJsonObject{{"devices", devices}}).toJson()) > 0 && file.commit();
    }

    // The simulator appends to both journals while a test reads them: only
    // finished lines count (FinishedLines.h). A line the simulator is still
    // writing lies past journalSize() and is read whole later.
    qint64 journalSize() const { return FinishedLines::end(journal()); }

    // The journal lines written from byte `offset` on.
    QStringList journalFrom(qint64 offset) const { return FinishedLines::from(journal(), offset); }

    // The journal lines from byte `offset` on without the scans' device
    // listings: what a translation sent to the devices.
    QStringList deviceCallsFrom(qint64 offset) const
    {
        QStringList lines;
        for (const QString &line : journalFrom(offset))
            if (!line.startsWith(QLatin1String("dcDevices\t")))
                lines << line;
        return lines;
    }

    // All lines of the HID simulation's journal.
    QStringList hidJournalLines() const { return FinishedLines::from(hidJournal()); }
};

#pragma once
// The folders of an end-to-end test that runs the whole program in its own
// process: the simulated Porthaven's device file and journal, the test's
// resource pack, and the configuration and cache folders, all in one
// temporary folder. useInEnvironment() points the program and the
// simulator there; call it before the program starts.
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

    void useInEnvironment() const
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache()));
        qputenv("PORTHAVEN_SIM_DEVICES", QFile::encodeName(devices()));
        qputenv("PORTHAVEN_SIM_JOURNAL", QFile::encodeName(journal()));
    }

    // Replaces the device file whole (written aside, then renamed), so the
    // simulator never reads half of it.
    bool writeDevices(const QJsonArray &devices) const
    {
        QSaveFile file(this->devices());
        return file.open(QIODevice::WriteOnly)
               && file.write(QJsonDocument(QJsonObject{{"devices", devices}}).toJson()) > 0 && file.commit();
    }

    qint64 journalSize() const { return QFileInfo(journal()).size(); }

    // The journal lines written from byte `offset` on.
    QStringList journalFrom(qint64 offset) const
    {
        QFile file(journal());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

#pragma once
#include "client/devconfig/TranslationDevice.h"
#include "platform/Sleeper.h"
#include "tests/support/JournalLines.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QQueue>
#include <QStringList>

#include <cstdlib>
#include <mutex>

// A device back end for tests that behaves like the command-string I/O
// layer in front of the device simulator: a write is turned into bytes
// (each part read as hex, as strtol does) and journalled as
//   dcWriteProperty <path> <index> <length> <hex bytes>
// (dcWritePropertyForVYS for the VYS family's writes) or refused when its part count differs from its length; reads answer
// from scripted property bytes. Waits land in the same journal, so a test
// sees the order of writes and waits without sleeping.
class RecordingDevice : public TranslationDevice, public Sleeper
{
public:
    QMap<QString, QString> paths;              // device key -> interface path
    QHash<int, QByteArray> properties;         // property index -> bytes read
    QQueue<QByteArray> inputReports;           // answers to readInputReport

    QStringList journal() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_journal;
    }

    bool writeProperty(const QString &key, const QString &index, const QString &bytes,
                       const QString &length) override
    {
        return record(QStringLiteral("dcWriteProperty"), key, index, bytes, length);
    }

    // Journalled under the VYS family's own entry, as the simulator does.
    bool writePropertyForVYS(const QString &key, const QString &index, const QString &bytes,
                             const QString &length) override
    {
        return record(QStringLiteral("dcWritePropertyForVYS"), key, index, bytes, length);
    }

    QString readProperty(const QString &key, int index, int length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_journal << QStringLiteral("dcReadProperty\t%1\t%2\t%3").arg(paths.value(key)).arg(index).arg(length);
        const QByteArray bytes = paths.contains(key) ? properties.value(index) : QByteArray();
        QStringList texts;
        for (int i = 0; i < length; ++i)
            texts << QStringLiteral("0x%1").arg(quint8(i < bytes.size() ? bytes.at(i) : 0), 2, 16, QLatin1Char('0'));
        return texts.join(QLatin1Char(','));
    }

    bool resetDevice(const QString &key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!paths.contains(key))
            return false;
        m_journal << QStringLiteral("Reset\t%1\t2\t0").arg(paths.value(key));
        return true;
    }

    int readInputReport(unsigned char *buffer, int length, int timeoutMs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_journal << QStringLiteral("input report %1 ms").arg(timeoutMs);
        if (inputReports.isEmpty())
            return 0;
        const QByteArray report = inputReports.dequeue().left(length);
        std::copy(report.begin(), report.end(), buffer);
        return report.size();
    }

    void pause(int milliseconds) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_journal << QStringLiteral("wait %1").arg(milliseconds);
    }

private:
    bool record(const QString &entry, const QString &key, const QString &index, const QString &bytes,
                const QString &length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!paths.contains(key))
            return false;
        const QStringList parts = bytes.split(QLatin1Char(','));
        const int n = length.toInt();
        if (parts.size() != n || n > 2048) {
            m_journal << QStringLiteral("refused %1 %2 parts").arg(index).arg(parts.size());
            return false;
        }
        QByteArray bytesWritten;
        for (const QString &part : parts) {
            const QByteArray text = part.toLatin1();
            bytesWritten.append(char(std::strtol(text.constData(), nullptr, 16)));
        }
        m_journal << JournalLines::line(entry, paths.value(key), index.toInt() & 0xFF, n,
                                        JournalLines::hexBytes(bytesWritten));
        return true;
    }

    mutable std::mutex m_mutex;
    QStringList m_journal;
};

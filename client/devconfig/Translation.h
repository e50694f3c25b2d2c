#pragma once
#include "client/devconfig/DriverIndex.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The state one translation keeps for itself: the task lookups of its
// Driver document and the device key the key-assignment encoder last
// recorded. A translation never shares this object with another one (the
// lookups it reads are immutable and may be shared).
class Translation
{
public:
    // The lookups of a Driver document the handler has indexed already
    // (null: none, every lookup gives the empty text).
    explicit Translation(std::shared_ptr<const DriverIndex> driver);
    // Indexes `driverText` for this translation alone; text that does not
    // parse gives empty lookups.
    explicit Translation(const QString &driverText = QString());
    explicit Translation(const QByteArray &driverUtf8);

    // `Code` (resp. `vkCode`) of the first row of "/Driver" whose `Task`
    // equals `task` exactly; empty when there is no such row or attribute,
    // and for a task holding a double quote.
    QString driverCode(const QString &task) const { return m_driver->code(task); }
    QString driverVkCode(const QString &task) const { return m_driver->vkCode(task); }
    // driverCode of a task given as UTF-8 bytes.
    QString driverCode(const QByteArray &utf8Task) const { return m_driver->code(utf8Task); }

    QString currentDeviceKey() const { return m_currentDeviceKey; }
    void setCurrentDeviceKey(const QString &key) { m_currentDeviceKey = key; }

private:
    std::shared_ptr<const DriverIndex> m_driver;
    QString m_currentDeviceKey;
};

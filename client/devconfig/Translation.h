#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>

#include <pugixml.hpp>

// The state one translation keeps for itself: its own parsed Driver
// document and the device key the key-assignment encoder last recorded.
// A translation never shares this object with another one.
class Translation
{
public:
    // Parses `driverText`; text that does not parse leaves the document
    // empty, and every lookup then gives the empty text.
    explicit Translation(const QString &driverText = QString());
    explicit Translation(const QByteArray &driverUtf8);

    // `Code` (resp. `vkCode`) of the first row of "/Driver" whose `Task`
    // equals `task` exactly; empty when there is no such row or attribute,
    // and for a task holding a double quote.
    QString driverCode(const QString &task);
    QString driverVkCode(const QString &task);

    QString currentDeviceKey() const { return m_currentDeviceKey; }
    void setCurrentDeviceKey(const QString &key) { m_currentDeviceKey = key; }

private:
    pugi::xml_node findRow(const QString &task);

    pugi::xml_document m_driver;
    // First row per task, built on the first lookup (document order kept:
    // a later row with the same task never replaces an earlier one).
    QHash<QByteArray, pugi::xml_node> m_rows;
    bool m_indexed = false;
    QString m_currentDeviceKey;
};

#pragma once
#include "sim/porthaven/VirtualDevice.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

// The virtual devices of one description file (JSON; the format is given in
// README.md), or the built-in demo set.
//
// A description is taken whole or not at all: any fault (unreadable file,
// invalid JSON, more than 127 devices, a missing path, a value of the wrong
// type or range, a bad hex string, an unknown key) leaves no devices and an
// error text that names the place of the fault, such as
// "devices[2].battery: expected an integer 0..255".
class DeviceDescription
{
public:
    static DeviceDescription fromFile(const QString &fileName);
    static DeviceDescription fromJson(const QByteArray &json);
    static DeviceDescription demo();

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const QVector<VirtualDevice> &devices() const { return m_devices; }

    // The entry count dcDevices writes into the table: the "count" of the
    // description when it gives one (0..65,535), else the number of devices.
    int tableCount() const { return m_tableCount < 0 ? m_devices.size() : m_tableCount; }
    // dcDevices fails: it writes nothing and returns -1 ("listFails").
    bool listFails() const { return m_listFails; }

private:
    // The description's keys beside "devices": "count" and "listFails".
    void readListSettings(const QJsonObject &top);

    QString m_error;
    QVector<VirtualDevice> m_devices;
    int m_tableCount = -1;
    bool m_listFails = false;
};

#pragma once
#include "sim/porthaven/VirtualDevice.h"

#include <QByteArray>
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

private:
    QString m_error;
    QVector<VirtualDevice> m_devices;
};

/*
 * Passes the three transfer operations straight to the referenced DeviceFunctions layer and
 * returns its results unchanged. It keeps no state of its own, so any per-device ordering comes
 * from callers such as HfdTransaction.
 */
#include "client/devconfig/PorthavenHfdDevice.h"
#include "client/devices/DeviceFunctions.h"

bool PorthavenHfdDevice::writeStartTr(const QString &key, const QString &index, const QString &command,
                                      const QString &length)
{
    return m_functions.writeStartTr(key, index, command, length);
}

bool PorthavenHfdDevice::writeHFDData(const QString &key, const QString &index, const QString &command,
                                      const QString &length)
{
    return m_functions.writeHFDData(key, index, command, length);
}

QString PorthavenHfdDevice::readHFDData(const QString &key, int index, int length)
{
    return m_functions.readHFDData(key, index, length);
}

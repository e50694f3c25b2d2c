/*
 * Forwards each translation device operation to the referenced DeviceFunctions layer and returns
 * its result unchanged. Only input-report reading goes through the layer's hid_session instead of
 * a layer call.
 */
#include "client/devconfig/PorthavenDevice.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/hid_session.h"

bool PorthavenDevice::writeProperty(const QString &key, const QString &index, const QString &bytes,
                                    const QString &length)
{
    // Key, index, byte text and length text pass to the layer exactly as given.
    return m_functions.writeProperty(key, index, bytes, length);
}

QString PorthavenDevice::readProperty(const QString &key, int index, int length)
{
    return m_functions.readProperty(key, index, length);
}

bool PorthavenDevice::resetDevice(const QString &key)
{
    return m_functions.resetDevice(key);
}

int PorthavenDevice::readInputReport(unsigned char *buffer, int length, int timeoutMs)
{
    hid_session *session = m_functions.hidSession();
    // With no session this answers -1 without reading. Otherwise it returns the session's
    // readTimeout result as is.
    return session ? session->readTimeout(buffer, length, timeoutMs) : -1;
}

bool PorthavenDevice::writePropertyForVYS(const QString &key, const QString &index, const QString &bytes,
                                          const QString &length)
{
    // This is a separate layer call from writeProperty, and its arguments also pass through
    // untouched.
    return m_functions.writePropertyForVYS(key, index, bytes, length);
}

bool PorthavenDevice::isPropertyEmpty(const QString &key, int index, int length)
{
    // Index and length stay numbers here, as in the layer's read calls.
    return m_functions.isPropertyEmpty(key, index, length);
}

bool PorthavenDevice::clearProperty(const QString &key, int index, int length)
{
    return m_functions.clearProperty(key, index, length);
}

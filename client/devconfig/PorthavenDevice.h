#pragma once
#include "client/devconfig/TranslationDevice.h"

class DeviceFunctions;

// Translation device operations on a command-string I/O layer: property
// writes, reads and resets through Porthaven, input reports from the
// layer's hidapi session. Does not own the layer.
class PorthavenDevice : public TranslationDevice
{
public:
    explicit PorthavenDevice(DeviceFunctions &functions) : m_functions(functions) {}

    bool writeProperty(const QString &key, const QString &index, const QString &bytes,
                       const QString &length) override;
    QString readProperty(const QString &key, int index, int length) override;
    bool resetDevice(const QString &key) override;
    // The session is never opened for a device here, so this reports no
    // input report (0) unless one was opened elsewhere.
    int readInputReport(unsigned char *buffer, int length, int timeoutMs) override;

    bool writePropertyForVYS(const QString &key, const QString &index, const QString &bytes,
                             const QString &length) override;
    bool isPropertyEmpty(const QString &key, int index, int length) override;
    bool clearProperty(const QString &key, int index, int length) override;

private:
    DeviceFunctions &m_functions;
};

#pragma once
#include "client/devconfig/HfdDevice.h"

class DeviceFunctions;

// Transfer operations on a command-string I/O layer (Porthaven). Does not
// own the layer.
class PorthavenHfdDevice : public HfdDevice
{
public:
    explicit PorthavenHfdDevice(DeviceFunctions &functions) : m_functions(functions) {}

    bool writeStartTr(const QString &key, const QString &index, const QString &command,
                      const QString &length) override;
    bool writeHFDData(const QString &key, const QString &index, const QString &command,
                      const QString &length) override;
    QString readHFDData(const QString &key, int index, int length) override;

private:
    DeviceFunctions &m_functions;
};

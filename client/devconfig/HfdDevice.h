#pragma once
#include <QString>

// The transfer ("HFD") operations of one device, by device key, as the
// command-string I/O layer offers them. The program backs it with the
// handler's own I/O layer; benchmarks count.
//
// writeStartTr sends only the first part of `command` (one byte) with the
// length text as the length; writeHFDData sends a whole command string whose
// part count must equal its length (otherwise nothing is written). Both
// return whether the layer wrote. readHFDData returns `length` bytes from
// offset 0 of the transfer block as "0x.." texts joined by ",", the empty
// text for a device that is not listed. May be called from any thread.
class HfdDevice
{
public:
    virtual ~HfdDevice() = default;
    virtual bool writeStartTr(const QString &key, const QString &index, const QString &command,
                              const QString &length) = 0;
    virtual bool writeHFDData(const QString &key, const QString &index, const QString &command,
                              const QString &length) = 0;
    virtual QString readHFDData(const QString &key, int index, int length) = 0;
};

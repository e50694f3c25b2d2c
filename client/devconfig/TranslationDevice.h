#pragma once
#include <QString>

// The device operations a translation uses, by device key. The program
// backs it with the handler's command-string I/O layer; tests record.
//
// Writes hand the command string, the property index text and the byte
// count text on unchanged; the result tells whether the layer accepted and
// wrote it (the translators do not act on it). readProperty returns
// `length` bytes as "0x" + two lower-case hex digits joined by ",".
// readInputReport fills at most `length` bytes of the next input report
// within `timeoutMs` and returns the count, 0 when none came, -1 on error.
class TranslationDevice
{
public:
    virtual ~TranslationDevice() = default;
    virtual bool writeProperty(const QString &key, const QString &index, const QString &bytes,
                               const QString &length) = 0;
    virtual QString readProperty(const QString &key, int index, int length) = 0;
    virtual bool resetDevice(const QString &key) = 0;
    virtual int readInputReport(unsigned char *buffer, int length, int timeoutMs) = 0;
};


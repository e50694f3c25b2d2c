#pragma once
#include <QString>
#include <QStringList>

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

    // ---- the VYS family's writes and its macro slots
    // A property write through the VYS family's own entry point, under the
    // same rules as writeProperty. A back end without it writes nothing (false).
    virtual bool writePropertyForVYS(const QString & /*key*/, const QString & /*index*/,
                                     const QString & /*bytes*/, const QString & /*length*/)
    {
        return false;
    }
    // Whether the `length` bytes of a property all read as 0 (a read that
    // reaches no device reads as 0).
    virtual bool isPropertyEmpty(const QString &key, int index, int length)
    {
        const QStringList bytes = readProperty(key, index, length).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &byte : bytes) {
            if (byte != QLatin1String("0x00"))
                return false;
        }
        return true;
    }
    // Writes `length` bytes of 0 to a property.
    virtual bool clearProperty(const QString &key, int index, int length)
    {
        if (length <= 0)
            return false;
        return writeProperty(key, QString::number(index),
                             QStringLiteral("0x00") + QStringLiteral(",0x00").repeated(length - 1),
                             QString::number(length));
    }
};


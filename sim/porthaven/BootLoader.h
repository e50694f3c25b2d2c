#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>

// The boot loader of one simulated device, as a firmware update meets it:
// the device restarts into it (Reset mode 1), it is found under its own
// path (dcDeviceExist), its ROM image is erased, written block by block and
// checked, and FinishUpdateRom or Reset mode 2 leave it again.
//
// Results are the ones the binding relies on: erase 0 = erased, write 1 =
// written, check = the byte sum of the image's first `length` bytes.
// Outside the boot loader every ROM call fails (erase 1, write 0, check -1).
//
// A device description can make it misbehave (`Faults`), so the updater's
// failure paths can be played: a boot loader that never comes up, an erase
// or block write that is refused, a check that fails, an erase that hangs.
class BootLoader
{
public:
    struct Faults
    {
        bool appears = true;        // false: Reset(path, 1, 0) is acknowledged, no boot loader comes up
        bool eraseFails = false;    // dcEraseRom answers 1 and keeps the image
        qint64 writeFailsFrom = -1; // dcWriteRom at this image offset or later answers 0; -1: never
        bool checkFails = false;    // CheckRom answers -1
        bool eraseNeverReturns = false; // dcEraseRom in the boot loader is journalled and never returns
    };

    // Reads the "bootLoader" object of a device description into `faults`.
    // Returns the empty text, or the fault as "<key>: <what is wrong>"
    // (unknown keys and values of the wrong type are faults).
    static QString readFaults(const QJsonValue &value, Faults &faults);

    // The path used when a description names none: the device path with its
    // device part ("vid_...&pid_...") replaced by the boot loader's ids.
    static QString defaultPath(const QString &devicePath);

    QString path;  // where the boot loader appears
    Faults faults;

    bool isActive() const { return m_active; }
    // The device restarts into its boot loader: 1 (acknowledged), also when
    // the faults keep the boot loader from appearing.
    std::int32_t enter();
    void leave() { m_active = false; }

    // 0: erased (the image is emptied); 1: refused.
    std::int32_t erase();
    // Stores `data` at `offset`, growing the image with 0 bytes: 1. 0 when
    // refused or when the end would pass kMaxImageSize.
    std::int32_t write(const QByteArray &data, qint64 offset);
    // The sum of the first `length` image bytes as unsigned values (bytes
    // past the image count 0); -1 outside the boot loader, for a negative
    // length or when the check is made to fail.
    std::int32_t check(std::int32_t length) const;

    const QByteArray &image() const { return m_image; }

    static constexpr qint64 kMaxImageSize = 16 * 1024 * 1024;

private:
    bool m_active = false;
    QByteArray m_image;
};

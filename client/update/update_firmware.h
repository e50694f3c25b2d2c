#pragma once
#include "client/devices/devices_handler.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

class QThread;
class Sleeper;

// Updates one device's firmware on a thread of its own, through Porthaven,
// and reports its progress as texts: "20", "40", "60", "70", "80", "100",
// or "-1" once when it stops.
//
// The run (`UpdateFirmware`, started by the thread's `started()` signal):
// read the firmware file, "20", take the device record, pause 2,000 ms,
// switch the device to its boot loader, "40", pause 8,000 ms, find the boot
// loader, "60", erase, pause 5,000 ms, "70", write the image in blocks of
// 2,000 bytes (20 ms after each), pause 8,000 ms, check, "80", pause
// 1,000 ms, finish, pause 8,000 ms, update the version, pause 1,000 ms,
// reset, "100". Every pause goes through the Sleeper it was given.
//
// It stops with "-1" when the firmware file is refused (before "20"), when
// the device record is empty, when no boot loader is found, when the erase
// is refused, when a block write does not return 1 or when the check
// answers a negative result (the device then stays in its boot loader,
// where a new update still reaches it). The results of the finish, version
// update and reset are not examined.
//
// Its log (warnings and infos on standard error, which is the program's
// log): a line when the run starts and one when it ends, and for a run
// that stops one line "firmware update: <step>: <reason>", the step being
// "firmware file", "device", "boot loader", "erase", "write" or "check".
//
// Firmware file (integers little-endian, at most 67,200 bytes): kind 0x1016
// at 0, 0 at 4, the image at 264, its length L (64-bit, at most 66,936) at
// 66,143 and the check value (32-bit) at 66,151. A file too short to hold
// both fields (66,155 bytes) or its whole image (264 + L bytes), such as a
// partial download, is refused and kept: read as 0 past its end it would
// erase the device for an image that is not there. It is read only from
// inside the update folder (UpdateFolder: no link followed, nothing but a
// regular file of at most 67,200 bytes, never waiting on a pipe), and
// deleted there once it passed the checks, before the device is touched.
//
// When the run ends the worker ends its thread's event loop; whoever owns
// the thread deletes both once the thread has finished.
class update_firmware : public devices_handler
{
    Q_OBJECT
public:
    struct Setup
    {
        QString updateFolder;      // the only place firmware files are read from
        QJsonObject deviceRecord;  // the device map's record, copied on the GUI thread
        Sleeper *sleeper = nullptr; // null: the real clock
        // Receives each progress text, on the worker's thread.
        std::function<void(const QString &)> progress;
        QString porthaven = QStringLiteral("Porthaven"); // the library bound for the run
    };

    static constexpr int kBufferSize = 67200;
    static constexpr int kImageOffset = 264;
    static constexpr int kLengthOffset = 66143;
    static constexpr int kCheckValueOffset = 66151;
    static constexpr int kFieldsEnd = kCheckValueOffset + 4; // 66,155: the shortest file that holds every field
    static constexpr quint64 kMaxImageLength = kBufferSize - kImageOffset; // 66,936
    static constexpr quint32 kFirmwareKind = 0x1016;
    static constexpr int kChunk = 2000;
    // The longest a run takes with a device library that answers at once:
    // its pauses, with 20 ms after each of the most blocks an image has.
    static constexpr int kLongestRunMs =
        2000 + 8000 + 5000 + 8000 + 1000 + 8000 + 1000 + int(kMaxImageLength / kChunk + 1) * 20; // 33,680
    static const char16_t *const kBootLoaderIds[5];

    // Binds Porthaven, moves itself to `thread` and runs when it starts.
    update_firmware(QThread *thread, const QString &deviceKey, const QString &filePath, Setup setup);

    // Loads and checks the firmware file; true (and the file deleted) when
    // it is inside the update folder and passes every check. Otherwise
    // `refusal`, when given, says why.
    bool readFirmwareFile(const QString &path, QString *refusal = nullptr);
    // Writes the image in blocks; true when every block write returned 1.
    // Otherwise `refusal`, when given, names the refused block.
    bool writeFirmwareBlocks(const QString &bootLoaderPath, const devices_handler &binding,
                             QString *refusal = nullptr);

    quint64 imageLength() const;
    quint32 checkValue() const;
    QString deviceKey() const { return m_deviceKey; }

public slots:
    void UpdateFirmware();

private:
    bool run();
    // Logs why the run stops at `step`; false.
    bool stop(const char *step, const QString &reason) const;
    void send(const QString &text) const;
    void pause(int milliseconds) const;

    QByteArray m_firmware;
    QString m_deviceKey;
    QString m_filePath;
    Setup m_setup;
};

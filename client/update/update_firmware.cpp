#include "client/update/update_firmware.h"

#include "client/update/UpdateFolder.h"
#include "platform/Sleeper.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

quint64 littleEndian(const QByteArray &bytes, int offset, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(offset + i));
    return value;
}

QString textOf(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

} // namespace

const char16_t *const update_firmware::kBootLoaderIds[5] = {
    u"HID\\Vid_258a&Pid_ff12", u"HID\\Vid_258a&Pid_ff13", u"HID\\Vid_258a&Pid_0012",
    u"HID\\Vid_258a&Pid_0013", u"HID\\Vid_04d9&Pid_b0d2"};

update_firmware::update_firmware(QThread *thread, const QString &deviceKey, const QString &filePath, Setup setup)
    : devices_handler(setup.porthaven, nullptr), m_firmware(kBufferSize, '\0'), m_deviceKey(deviceKey),
      m_filePath(filePath), m_setup(std::move(setup))
{
    moveToThread(thread);
    connect(thread, &QThread::started, this, &update_firmware::UpdateFirmware);
}

void update_firmware::send(const QString &text) const
{
    if (m_setup.progress)
        m_setup.progress(text);
}

void update_firmware::pause(int milliseconds) const
{
    (m_setup.sleeper ? *m_setup.sleeper : Sleeper::system()).pause(milliseconds);
}

quint64 update_firmware::imageLength() const
{
    return littleEndian(m_firmware, kLengthOffset, 8);
}

quint32 update_firmware::checkValue() const
{
    return quint32(littleEndian(m_firmware, kCheckValueOffset, 4));
}

bool update_firmware::readFirmwareFile(const QString &path, QString *refusal)
{
    auto refuse = [refusal](const QString &why) {
        if (refusal)
            *refusal = why;
        return false;
    };
    // Only files the download put into the update folder, opened and
    // removed there: a link, a pipe or anything swapped in for the file is
    // neither read (nor waited on) nor deleted.
    const UpdateFolder folder(m_setup.updateFolder);
    const QString entry = folder.entryPathOf(path);
    if (entry.isEmpty())
        return refuse(QStringLiteral("%1: not in the update folder %2").arg(path, m_setup.updateFolder));
    QByteArray content;
    UpdateFolder::FileId file;
    QString why;
    if (!folder.read(entry, kBufferSize, content, file, &why))
        return refuse(path + QStringLiteral(": ") + why);

    m_firmware.fill('\0');
    std::memcpy(m_firmware.data(), content.constData(), size_t(content.size()));
    // L is unsigned: a length with its top bit set is no short image.
    if (littleEndian(m_firmware, 0, 4) != kFirmwareKind)
        return refuse(QStringLiteral("%1: kind 0x%2, not 0x1016").arg(path).arg(littleEndian(m_firmware, 0, 4), 0, 16));
    if (littleEndian(m_firmware, 4, 4) != 0)
        return refuse(QStringLiteral("%1: second word %2, not 0").arg(path).arg(littleEndian(m_firmware, 4, 4)));
    if (imageLength() > kMaxImageLength)
        return refuse(QStringLiteral("%1: image length %2, more than %3").arg(path).arg(imageLength()).arg(kMaxImageLength));
    // The buffer reads as 0 past the file's end: a cut-off file would pass
    // with a length and an image that are not in it.
    if (content.size() < kFieldsEnd)
        return refuse(QStringLiteral("%1: %2 bytes, too short to hold its length and check value (%3 bytes)")
                          .arg(path).arg(content.size()).arg(kFieldsEnd));
    if (quint64(content.size()) < kImageOffset + imageLength())
        return refuse(QStringLiteral("%1: %2 bytes, too short for its image of %3 bytes")
                          .arg(path).arg(content.size()).arg(imageLength()));
    folder.remove(entry, file);
    return true;
}

bool update_firmware::writeFirmwareBlocks(const QString &bootLoaderPath, const devices_handler &binding,
                                          QString *refusal)
{
    const qint64 length = qint64(imageLength());
    const qint64 blocks = length / kChunk + 1; // a last block of 0 bytes when L is a multiple of 2,000
    qint64 remaining = length;
    for (qint64 i = 0; i < blocks; ++i) {
        const int size = int(std::min<qint64>(remaining, kChunk));
        const int offset = int(i * kChunk);
        IoBlock block{};
        std::memcpy(block.data(), m_firmware.constData() + kImageOffset + offset, size_t(size));
        const int written = binding.writeRomBlock(QString::fromUtf16(kBootLoaderIds[0]), bootLoaderPath, 0,
                                                  block, size, offset);
        if (written != 1) {
            // The image is incomplete: going on would only hide it.
            if (refusal)
                *refusal = QStringLiteral("the block of %1 bytes at offset %2 was refused (result %3)")
                               .arg(size).arg(offset).arg(written);
            return false;
        }
        remaining -= kChunk;
        pause(20);
    }
    return true;
}

void update_firmware::UpdateFirmware()
{
    qInfo().noquote() << QStringLiteral("firmware update: started for %1 with %2").arg(m_deviceKey, m_filePath);
    const bool done = run();
    qInfo().noquote() << (done ? QStringLiteral("firmware update: ended, the device runs its new firmware")
                               : QStringLiteral("firmware update: ended without a new firmware"));
    send(done ? QStringLiteral("100") : QStringLiteral("-1"));
    // The run is over; the thread has nothing more to do.
    if (QThread *own = thread())
        own->quit();
}

bool update_firmware::stop(const char *step, const QString &reason) const
{
    qWarning().noquote() << QStringLiteral("firmware update: %1: %2").arg(QLatin1String(step), reason);
    return false;
}

bool update_firmware::run()
{
    const devices_handler binding(m_setup.porthaven, nullptr);
    binding.listDevices(); // asked once; the table is not used

    QString why;
    if (!readFirmwareFile(m_filePath, &why))
        return stop("firmware file", why);
    send(QStringLiteral("20"));

    const QJsonObject &record = m_setup.deviceRecord;
    if (record.isEmpty())
        return stop("device", QStringLiteral("%1 is not in the device map").arg(m_deviceKey));
    pause(2000);
    const QString devicePath = textOf(record, "DevicePath");
    binding.enterBootLoader(textOf(record, "DeviceId"), devicePath, 0);
    send(QStringLiteral("40"));
    pause(8000);

    char16_t found[porthaven::kBootLoaderPathUnits] = {};
    if (!binding.findBootLoader(found))
        return stop("boot loader", binding.isLoaded()
                                       ? QStringLiteral("not found after the device was asked to start it")
                                       : QStringLiteral("not found: the device library %1 is not loaded")
                                             .arg(m_setup.porthaven));
    // Up to the first NUL, never past the buffer.
    const QString bootLoader = QString::fromUtf16(
        found, int(std::find(std::begin(found), std::end(found), u'\0') - std::begin(found)));
    const QString id = QString::fromUtf16(kBootLoaderIds[0]);

    send(QStringLiteral("60"));
    // Writing over an image that was not erased cannot give a working device.
    if (!binding.eraseRom(id, bootLoader, 0))
        return stop("erase", QStringLiteral("refused by the boot loader %1").arg(bootLoader));
    pause(5000);

    send(QStringLiteral("70"));
    if (!writeFirmwareBlocks(bootLoader, binding, &why))
        return stop("write", why);
    pause(8000);
    // A negative result is a failed check: finishing would start an image
    // the boot loader did not accept. In its boot loader the device can
    // still be reached by a new update.
    const int checked = binding.checkRom(id, bootLoader, 0, int(quint32(imageLength())), checkValue());
    if (checked < 0)
        return stop("check", QStringLiteral("the boot loader %1 refused the image of %2 bytes (result %3); "
                                            "the device stays in its boot loader")
                                  .arg(bootLoader).arg(imageLength()).arg(checked));

    send(QStringLiteral("80"));
    pause(1000);
    binding.finishUpdateRom(id, bootLoader, 0);
    pause(8000);
    binding.updateVersion(id, devicePath); // not examined
    pause(1000);
    binding.reset(devicePath, 2, 0);       // not examined
    return true;
}

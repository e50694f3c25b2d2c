#include "client/update/update_firmware.h"

#include "client/update/UpdateFolder.h"
#include "platform/Sleeper.h"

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

bool update_firmware::readFirmwareFile(const QString &path)
{
    // Only files the download put into the update folder, opened and
    // removed there: a link, a pipe or anything swapped in for the file is
    // neither read (nor waited on) nor deleted.
    const UpdateFolder folder(m_setup.updateFolder);
    const QString entry = folder.entryPathOf(path);
    QByteArray content;
    UpdateFolder::FileId file;
    if (!folder.read(entry, kBufferSize, content, file))
        return false;

    m_firmware.fill('\0');
    std::memcpy(m_firmware.data(), content.constData(), size_t(content.size()));
    // L is unsigned: a length with its top bit set is no short image.
    if (littleEndian(m_firmware, 0, 4) != kFirmwareKind || littleEndian(m_firmware, 4, 4) != 0
        || imageLength() > kMaxImageLength)
        return false;
    // The buffer reads as 0 past the file's end: a cut-off file would pass
    // with a length and an image that are not in it.
    if (content.size() < kFieldsEnd || quint64(content.size()) < kImageOffset + imageLength())
        return false;
    folder.remove(entry, file);
    return true;
}

bool update_firmware::writeFirmwareBlocks(const QString &bootLoaderPath, const devices_handler &binding)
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
        if (written != 1)
            return false; // the image is incomplete: going on would only hide it
        remaining -= kChunk;
        pause(20);
    }
    return true;
}

void update_firmware::UpdateFirmware()
{
    send(run() ? QStringLiteral("100") : QStringLiteral("-1"));
    // The run is over; the thread has nothing more to do.
    if (QThread *own = thread())
        own->quit();
}

bool update_firmware::run()
{
    const devices_handler binding(m_setup.porthaven, nullptr);
    binding.listDevices(); // asked once; the table is not used

    if (!readFirmwareFile(m_filePath))
        return false;
    send(QStringLiteral("20"));

    const QJsonObject &record = m_setup.deviceRecord;
    if (record.isEmpty())
        return false;
    pause(2000);
    const QString devicePath = textOf(record, "DevicePath");
    binding.enterBootLoader(textOf(record, "DeviceId"), devicePath, 0);
    send(QStringLiteral("40"));
    pause(8000);

    char16_t found[porthaven::kBootLoaderPathUnits] = {};
    if (!binding.findBootLoader(found))
        return false;
    // Up to the first NUL, never past the buffer.
    const QString bootLoader = QString::fromUtf16(
        found, int(std::find(std::begin(found), std::end(found), u'\0') - std::begin(found)));
    const QString id = QString::fromUtf16(kBootLoaderIds[0]);

    send(QStringLiteral("60"));
    if (!binding.eraseRom(id, bootLoader, 0))
        return false; // writing over an image that was not erased cannot give a working device
    pause(5000);

    send(QStringLiteral("70"));
    if (!writeFirmwareBlocks(bootLoader, binding))
        return false;
    pause(8000);
    binding.checkRom(id, bootLoader, 0, int(quint32(imageLength())), checkValue()); // not examined

    send(QStringLiteral("80"));
    pause(1000);
    binding.finishUpdateRom(id, bootLoader, 0);
    pause(8000);
    binding.updateVersion(id, devicePath); // not examined
    pause(1000);
    binding.reset(devicePath, 2, 0);       // not examined
    return true;
}

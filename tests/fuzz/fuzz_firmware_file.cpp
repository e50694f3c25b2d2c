// Firmware files as the update worker reads them: accepted exactly when
// the file is inside the update folder, at most 67,200 bytes, of kind
// 0x1016 with 0 after it, its image length L (at 66,143) at most 66,936,
// and the file long enough for its fields (66,155 bytes) and its image
// (264 + L bytes);
// an accepted file is deleted and its length and check value read back as
// the file holds them; a refused one stays where it was.
//
// The first input byte says how the file is made:
//  bit 0  the file lies beside the update folder instead of inside it
//  bit 1  the folder holds a symbolic link to a file beside it
//  bit 2  long form: the next 12 input bytes are the image length and the
//         check value (file offsets 66,143..66,154), the rest goes from
//         offset 0, and the file is 67,192 + (bits 4..7) bytes long,
//         around the largest size accepted
//  bit 3  the kind field is made right (0x1016, then 0)
// Without bit 2 the rest of the input is the whole file.
#include "client/update/update_firmware.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

quint64 littleEndian(const QByteArray &bytes, int offset, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | (offset + i < bytes.size() ? std::uint8_t(bytes[offset + i]) : 0);
    return value;
}

QByteArray fileBytes(const std::uint8_t *data, std::size_t size)
{
    const std::uint8_t flags = data[0];
    QByteArray file;
    if (flags & 4) {
        if (size < 13)
            return QByteArray();
        file = QByteArray(update_firmware::kBufferSize - 8 + (flags >> 4), '\0');
        std::memcpy(file.data() + update_firmware::kLengthOffset, data + 1, 12);
        const int head = std::min(int(size - 13), update_firmware::kLengthOffset);
        std::memcpy(file.data(), data + 13, std::size_t(head));
    } else {
        file = QByteArray(reinterpret_cast<const char *>(data + 1), int(size - 1));
    }
    if (flags & 8) {
        if (file.size() < 8)
            file.resize(8);
        const char kind[8] = {0x16, 0x10, 0, 0, 0, 0, 0, 0};
        std::memcpy(file.data(), kind, sizeof kind);
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true); // the missing library is logged
    (void)silenced;
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    const QByteArray bytes = fileBytes(data, size);
    if (bytes.isNull())
        return 0;

    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString folder = dir.filePath("update");
    FUZZ_CHECK(QDir().mkpath(folder));
    const bool outside = flags & 1;
    const bool link = flags & 2;
    const QString stored = (outside || link) ? dir.filePath("firmware.bin") : folder + "/firmware.bin";
    {
        QFile file(stored);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    QString named = stored;
    if (link && !outside) {
        named = folder + "/linked.bin";
        FUZZ_CHECK(QFile::link(stored, named));
    }

    QThread thread; // never started: only the file is read
    update_firmware::Setup setup;
    setup.updateFolder = folder;
    setup.porthaven = QStringLiteral("NoSuchPorthaven");
    update_firmware worker(&thread, QStringLiteral("device"), named, setup);
    const bool accepted = worker.readFirmwareFile(named);

    const bool inside = !outside && !link;
    const bool expected = inside && bytes.size() <= update_firmware::kBufferSize
        && littleEndian(bytes, 0, 4) == update_firmware::kFirmwareKind && littleEndian(bytes, 4, 4) == 0
        && littleEndian(bytes, update_firmware::kLengthOffset, 8) <= update_firmware::kMaxImageLength
        && bytes.size() >= update_firmware::kFieldsEnd
        && quint64(bytes.size()) >= update_firmware::kImageOffset + littleEndian(bytes, update_firmware::kLengthOffset, 8);
    FUZZ_CHECK(accepted == expected);
    FUZZ_CHECK(QFileInfo::exists(stored) == !accepted);
    if (accepted) {
        FUZZ_CHECK(worker.imageLength() == littleEndian(bytes, update_firmware::kLengthOffset, 8));
        FUZZ_CHECK(worker.checkValue() == littleEndian(bytes, update_firmware::kCheckValueOffset, 4));
    }
    return 0;
}

// Configuration documents through the default translator, against a device
// that records instead of writing. The same document always gives the same
// device journal and the same replies (no state leaks between documents,
// nothing read from uninitialised memory), every write carries exactly as
// many bytes as it says, and every reply is text the page can take.
#include "client/devconfig/device_data_handler.h"
#include "tests/support/RecordingDevice.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString kKey = QStringLiteral("PXW-XKB-V1.2.0");
const QString kMouseKey = QStringLiteral("QOX-WUV-V1.1.0");
const QString kPath = QStringLiteral("/dev/sim/kb0");

struct Run
{
    QStringList journal;
    QStringList replies;
};

// A handler of its own for each document, as each gets a device of its own;
// its answers land in the run.
Run translate(const QString &xml, const QByteArray &propertyBytes, const QString &appFolder)
{
    auto device = std::make_shared<RecordingDevice>();
    device->paths.insert(kKey, kPath);
    device->paths.insert(kMouseKey, kPath);
    // Whatever a read-back asks for answers with the input's own bytes.
    for (int index = 0; index < 256; ++index)
        device->properties.insert(index, propertyBytes);
    device->inputReports.enqueue(propertyBytes);
    auto map = std::make_shared<DeviceMap>();
    DeviceRecords records;
    records.insert(kKey, QJsonObject{{"DevicePath", kPath}});
    records.insert(kMouseKey, QJsonObject{{"DevicePath", kPath}});
    map->replace(records);

    Run run;
    device_data_handler::Settings settings;
    settings.device = device;
    settings.sleeper = device.get();
    settings.applicationFolder = appFolder;
    settings.replySender = [&run](const QString &text) { run.replies << text; };
    device_data_handler handler(nullptr, map, std::move(settings));
    handler.loadDriver(QStringLiteral(":/drive/D2.0"));
    handler.writeDefaultDevice(xml);
    run.journal = device->journal();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir appFolder;

    // The first 16 bytes answer the device's reads; the rest is the document.
    const std::size_t head = size < 16 ? size : 16;
    const QByteArray propertyBytes(reinterpret_cast<const char *>(data), int(head));
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data) + head, int(size - head));

    const Run first = translate(xml, propertyBytes, appFolder.path());
    for (const QString &line : first.journal) {
        if (!line.startsWith(QLatin1String("dcWriteProperty\t")))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        FUZZ_CHECK(fields.size() == 5);
        const int length = fields.at(3).toInt();
        FUZZ_CHECK(length >= 1 && length <= 2048);
        FUZZ_CHECK(fields.at(4).split(QLatin1Char(' ')).size() == length);
    }
    for (const QString &reply : first.replies)
        FUZZ_CHECK(!reply.isNull());

    const Run second = translate(xml, propertyBytes, appFolder.path());
    FUZZ_CHECK(second.journal == first.journal);
    FUZZ_CHECK(second.replies == first.replies);
    return 0;
}

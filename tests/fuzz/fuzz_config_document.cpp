// Configuration documents through the default translator, against a device
// that records instead of writing. The same document always gives the same
// device journal and the same replies (no state leaks between documents,
// nothing read from uninitialised memory), every write carries exactly as
// many bytes as it says, and every reply is text the page can take.
#include "client/devconfig/device_data_handler.h"
#include "tests/devconfig/RecordingDevice.h"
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

// One handler for the whole run, as the program has one; each document gets
// a device of its own.
device_data_handler &handler()
{
    static device_data_handler instance{nullptr};
    static const bool loaded = (instance.loadDriver(QStringLiteral(":/drive/D2.0")), true);
    (void)loaded;
    return instance;
}

Run translate(const QString &xml, const QByteArray &propertyBytes)
{
    device_data_handler &handler = ::handler();
    auto device = std::make_shared<RecordingDevice>();
    device->paths.insert(kKey, kPath);
    device->paths.insert(kMouseKey, kPath);
    // Whatever a read-back asks for answers with the input's own bytes.
    for (int index = 0; index < 256; ++index)
        device->properties.insert(index, propertyBytes);
    device->inputReports.enqueue(propertyBytes);
    handler.setDevice(device);
    handler.setSleeper(device.get());
    handler.setDeviceMapSource([] {
        DeviceRecords map;
        map.insert(kKey, QJsonObject{{"DevicePath", kPath}});
        map.insert(kMouseKey, QJsonObject{{"DevicePath", kPath}});
        return map;
    });
    Run run;
    handler.setReplySender([&run](const QString &text) { run.replies << text; });
    handler.writeDefaultDevice(xml);
    handler.setReplySender([](const QString &) {});
    run.journal = device->journal();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir appFolder;
    device_data_handler::setApplicationFolder(appFolder.path());

    // The first 16 bytes answer the device's reads; the rest is the document.
    const std::size_t head = size < 16 ? size : 16;
    const QByteArray propertyBytes(reinterpret_cast<const char *>(data), int(head));
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data) + head, int(size - head));

    const Run first = translate(xml, propertyBytes);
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

    const Run second = translate(xml, propertyBytes);
    FUZZ_CHECK(second.journal == first.journal);
    FUZZ_CHECK(second.replies == first.replies);
    return 0;
}

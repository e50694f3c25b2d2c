// The simulated Porthaven's device descriptions: taken whole or not at all
// (an error names the fault and leaves no devices), within the table's
// limits, and what a valid description says survives being written out and
// read again.
#include "client/devices/DeviceTable.h"
#include "sim/porthaven/DeviceDescription.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Each block becomes one member, keyed by its byte key in decimal and holding its bytes as
// lowercase hex pairs split by spaces; for example, key 3 with bytes 0x0A 0xFF gives "3": "0a ff".
QJsonObject memoryJson(const QMap<std::uint8_t, QByteArray> &memory)
{
    QJsonObject object;
    for (auto it = memory.cbegin(); it != memory.cend(); ++it)
        object.insert(QString::number(it.key()), QString::fromLatin1(it.value().toHex(' ')));
    return object;
}

// The device's binary fields written as a description of their own.
QByteArray rewritten(const VirtualDevice &device)
{
    // Only the binary fields and a fixed one-letter path are written, so the text fields (version,
    // serial) are never compared after the round trip; the transfer data goes under "hfd".
    QJsonObject object{
        {QStringLiteral("path"), QStringLiteral("p")},
        {QStringLiteral("modelBytes"), QString::fromLatin1(device.modelBytes.toHex())},
        {QStringLiteral("battery"), device.battery},
        {QStringLiteral("connectStatus"), device.connectStatus},
        {QStringLiteral("properties"), memoryJson(device.properties)},
        {QStringLiteral("hfd"), memoryJson(device.transferData)}};
    // One device wrapped in a "devices" array, which is why a valid reparse must hold exactly one
    // device.
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), QJsonArray{object}}}).toJson();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace porthaven::entry;
    const QByteArray json(reinterpret_cast<const char *>(data), int(size));
    const DeviceDescription description = DeviceDescription::fromJson(json);

    // A description is valid exactly when its error text is empty; a refused one must also hold no
    // devices, so nothing is taken from it.
    FUZZ_CHECK(description.isValid() == description.error().isEmpty());
    if (!description.isValid()) {
        FUZZ_CHECK(description.devices().isEmpty());
        return 0;
    }
    // Every accepted device must fit the table's limits: at most the maximum number of devices, a
    // non-empty path shorter than the path units, and text and block sizes within their fields.
    FUZZ_CHECK(description.devices().size() <= porthaven::kMaxDevices);
    for (const VirtualDevice &device : description.devices()) {
        FUZZ_CHECK(!device.path.isEmpty());
        FUZZ_CHECK(device.path.size() < kPathUnits);
        FUZZ_CHECK(device.versionText.size() <= kVersionTextSize);
        FUZZ_CHECK(device.modelBytes.size() <= kModelTextSize);
        FUZZ_CHECK(device.serialText.size() <= kSerialTextSize);
        for (const QByteArray &bytes : device.properties)
            FUZZ_CHECK(bytes.size() <= porthaven::kBlockSize);
        for (const QByteArray &bytes : device.transferData)
            FUZZ_CHECK(bytes.size() <= porthaven::kBlockSize);

        // The round trip must give back the same binary fields, block for block.
        const DeviceDescription again = DeviceDescription::fromJson(rewritten(device));
        FUZZ_CHECK(again.isValid());
        FUZZ_CHECK(again.devices().size() == 1);
        const VirtualDevice &copy = again.devices().first();
        FUZZ_CHECK(copy.modelBytes == device.modelBytes);
        FUZZ_CHECK(copy.battery == device.battery);
        FUZZ_CHECK(copy.connectStatus == device.connectStatus);
        FUZZ_CHECK(copy.properties == device.properties);
        FUZZ_CHECK(copy.transferData == device.transferData);
    }
    return 0;
}

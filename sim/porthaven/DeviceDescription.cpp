/*
 * Reads a JSON device table into VirtualDevice entries plus table settings, checking every key and
 * value. The helpers throw a Fault that names the place in the description, such as
 * devices[2].battery, and what is wrong. fromJson catches it, so a description comes back either
 * complete or with no devices and the message as its error. Text fields are cut to the sizes in
 * porthaven::entry, and the edge-case keys can replace them with raw bytes or set behaviours that
 * the scan and I/O code must cope with. demo parses a built-in set by the same path.
 */
#include "sim/porthaven/DeviceDescription.h"

#include "client/devices/PorthavenApi.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace {

// The demo set: one device for each way the scan lists a device.
const char kDemoSet[] = R"({"devices": [
  {"path": "\\\\?\\hid#vid_276d&pid_2238&mi_02&col02#8&2c7d1f0a&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "version": "1.05", "model": "DJF-FQV-V1.5.0.05", "serial": "SNDJF0000001",
   "battery": 100, "connectStatus": 1},
  {"path": "\\\\?\\hid#vid_258a&pid_0012&mi_01&col02#7&3f1e2d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "version": "1.02", "model": "QOX-WUV-V1.1.0.02", "serial": "SNQOX0000001",
   "battery": 80, "connectStatus": 1},
  {"path": "\\\\?\\hid#vid_0c45&pid_8075&mi_00#7&21c5b8e0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "version": "1.00"},
  {"path": "\\\\?\\hid#vid_258a&pid_002e&mi_01#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "version": "1.00"},
  {"path": "\\\\?\\hid#vid_05ac&pid_024f&mi_01#8&0f4e6a21&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "version": "1.00"}
]})";

// A fault in the description; `what` is the whole message ("where: what").
struct Fault : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Only fromJson catches this, so any fault ends the reading of the whole description.
[[noreturn]] void fail(const QString &where, const QString &what)
{
    throw Fault((where + QStringLiteral(": ") + what).toStdString());
}

QString textOf(const QJsonValue &value, const QString &where)
{
    if (!value.isString())
        fail(where, QStringLiteral("expected a text"));
    return value.toString();
}

std::uint8_t byteOf(const QJsonValue &value, const QString &where)
{
    // A non-number reads as -1 and fails the range check; 3.5 fails as no integer.
    const double d = value.toDouble(-1);
    if (!value.isDouble() || d < 0 || d > 255 || std::floor(d) != d)
        fail(where, QStringLiteral("expected an integer 0..255"));
    return std::uint8_t(d);
}

// Pairs of hexadecimal digits, blanks allowed between the pairs.
QByteArray hexOf(const QJsonValue &value, const QString &where, int maxBytes)
{
    if (!value.isString())
        fail(where, QStringLiteral("expected a text of hex bytes"));
    QByteArray digits;
    const QString text = value.toString();
    // Whitespace is skipped wherever it stands, also between the two digits of one byte;
    // characters outside ASCII are refused.
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            fail(where, QStringLiteral("bad hex string (\"%1\" is no hex digit)").arg(c));
        digits.append(c.toLatin1());
    }
    if (digits.size() % 2 != 0)
        fail(where, QStringLiteral("bad hex string (odd number of digits)"));
    // The limit counts bytes, which is half the digits.
    if (digits.size() / 2 > maxBytes)
        fail(where, QStringLiteral("%1 bytes, at most %2").arg(digits.size() / 2).arg(maxBytes));
    return QByteArray::fromHex(digits);
}

QMap<std::uint8_t, QByteArray> memoryOf(const QJsonValue &value, const QString &where)
{
    if (!value.isObject())
        fail(where, QStringLiteral("expected an object of index to hex bytes"));
    QMap<std::uint8_t, QByteArray> memory;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString at = where + QLatin1Char('.') + it.key();
        bool ok = false;
        // Keys such as "7" and "07" both name index 7, and the value read last replaces the other
        // in the map.
        const int index = it.key().toInt(&ok, 10);
        if (!ok || index < 0 || index > 255)
            fail(at, QStringLiteral("index must be a decimal number 0..255"));
        // Each value holds at most one block of kBlockSize bytes.
        memory.insert(std::uint8_t(index), hexOf(it.value(), at, porthaven::kBlockSize));
    }
    return memory;
}

bool flagOf(const QJsonValue &value, const QString &where)
{
    if (!value.isBool())
        fail(where, QStringLiteral("expected true or false"));
    return value.toBool();
}

// Keys that describe a device table or a device as the scan's and the I/O
// layer's edge cases need them, beyond what a well-behaved library lists.
const QSet<QString> &edgeCaseKeys()
{
    static const QSet<QString> keys = {
        QStringLiteral("versionBytes"), QStringLiteral("serialBytes"), QStringLiteral("pathFillsField"),
        QStringLiteral("propertyReadHeader"), QStringLiteral("writesFail")};
    return keys;
}

void readEdgeCases(const QJsonObject &object, const QString &where, VirtualDevice &device)
{
    using namespace porthaven::entry;
    auto field = [&](const char *key) { return where + QLatin1Char('.') + QLatin1String(key); };
    auto has = [&](const char *key) { return object.contains(QLatin1String(key)); };
    auto value = [&](const char *key) { return object.value(QLatin1String(key)); };

    // Raw field bytes, NUL bytes and bytes that are no UTF-8 included.
    if (has("versionBytes"))
        device.versionText = hexOf(value("versionBytes"), field("versionBytes"), kVersionTextSize);
    if (has("serialBytes"))
        device.serialText = hexOf(value("serialBytes"), field("serialBytes"), kSerialTextSize);
    // The path is taken again from the description rather than from device.path, which deviceOf
    // cut to kPathUnits - 1 units. Here it keeps exactly kPathUnits units: a longer path is cut
    // and a shorter one is refused. A false flag changes nothing.
    if (has("pathFillsField") && flagOf(value("pathFillsField"), field("pathFillsField"))) {
        const QString path = value("path").toString();
        if (path.size() < kPathUnits)
            fail(field("pathFillsField"), QStringLiteral("the path needs at least %1 units").arg(kPathUnits));
        device.path = path.left(kPathUnits);
        device.pathFillsField = true;
    }
    if (has("propertyReadHeader"))
        device.propertyReadHeader = hexOf(value("propertyReadHeader"), field("propertyReadHeader"), 8);
    if (has("writesFail"))
        device.writesFail = flagOf(value("writesFail"), field("writesFail"));
}

// Cuts by UTF-8 bytes rather than characters, so a cut text may end inside a multi-byte character.
QByteArray cut(const QString &text, int size)
{
    return text.toUtf8().left(size);
}

VirtualDevice deviceOf(const QJsonValue &value, const QString &where)
{
    using namespace porthaven::entry;
    if (!value.isObject())
        fail(where, QStringLiteral("expected an object"));
    const QJsonObject object = value.toObject();

    static const QSet<QString> known = {
        QStringLiteral("path"), QStringLiteral("version"), QStringLiteral("model"),
        QStringLiteral("serial"), QStringLiteral("battery"), QStringLiteral("connectStatus"),
        QStringLiteral("modelBytes"), QStringLiteral("properties"), QStringLiteral("hfd"),
        QStringLiteral("bootLoaderPath"), QStringLiteral("bootLoader")};
    // Unknown keys are refused before any value is read.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()) && !edgeCaseKeys().contains(it.key()))
            fail(where + QLatin1Char('.') + it.key(), QStringLiteral("unknown key"));
    }

    auto field = [&](const char *key) { return where + QLatin1Char('.') + QLatin1String(key); };
    VirtualDevice device;
    if (!object.contains(QStringLiteral("path")))
        fail(field("path"), QStringLiteral("missing (every device needs a path)"));
    // The path keeps at most kPathUnits - 1 units, and a path given as an empty text is refused.
    device.path = textOf(object.value(QStringLiteral("path")), field("path")).left(kPathUnits - 1);
    if (device.path.isEmpty())
        fail(field("path"), QStringLiteral("expected a non-empty text"));

    // Keys that are absent leave the VirtualDevice defaults in place.
    if (object.contains(QStringLiteral("version")))
        device.versionText = cut(textOf(object.value(QStringLiteral("version")), field("version")), kVersionTextSize);
    if (object.contains(QStringLiteral("model")))
        device.modelBytes = cut(textOf(object.value(QStringLiteral("model")), field("model")), kModelTextSize);
    // modelBytes is read after model, so it replaces model when both are given.
    if (object.contains(QStringLiteral("modelBytes")))
        device.modelBytes = hexOf(object.value(QStringLiteral("modelBytes")), field("modelBytes"), kModelTextSize);
    if (object.contains(QStringLiteral("serial")))
        device.serialText = cut(textOf(object.value(QStringLiteral("serial")), field("serial")), kSerialTextSize);
    if (object.contains(QStringLiteral("battery")))
        device.battery = byteOf(object.value(QStringLiteral("battery")), field("battery"));
    if (object.contains(QStringLiteral("connectStatus")))
        device.connectStatus = byteOf(object.value(QStringLiteral("connectStatus")), field("connectStatus"));
    if (object.contains(QStringLiteral("properties")))
        device.properties = memoryOf(object.value(QStringLiteral("properties")), field("properties"));
    if (object.contains(QStringLiteral("hfd")))
        device.transferData = memoryOf(object.value(QStringLiteral("hfd")), field("hfd"));

    readEdgeCases(object, where, device);

    // The default boot loader path is built after readEdgeCases, so with pathFillsField it starts
    // from the full-length path.
    device.bootLoader.path = object.contains(QStringLiteral("bootLoaderPath"))
        ? textOf(object.value(QStringLiteral("bootLoaderPath")), field("bootLoaderPath"))
        : BootLoader::defaultPath(device.path);
    if (object.contains(QStringLiteral("bootLoader"))) {
        const QString fault = BootLoader::readFaults(object.value(QStringLiteral("bootLoader")), device.bootLoader.faults);
        if (!fault.isEmpty())
            fail(field("bootLoader"), fault);
    }
    return device;
}

} // namespace

DeviceDescription DeviceDescription::fromFile(const QString &fileName)
{
    QFile file(fileName);
    // A file that cannot be opened gives a description with only the error set; otherwise the
    // contents go through fromJson.
    if (!file.open(QIODevice::ReadOnly)) {
        DeviceDescription refused;
        refused.m_error = QStringLiteral("cannot read the file: ") + file.errorString();
        return refused;
    }
    return fromJson(file.readAll());
}

DeviceDescription DeviceDescription::fromJson(const QByteArray &json)
{
    DeviceDescription result;
    try {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
        // The checks run in order and the first fault wins: JSON syntax, the top-level object, the
        // devices array, the top-level keys and settings, the number of devices, then each device.
        if (parseError.error != QJsonParseError::NoError)
            fail(QStringLiteral("invalid JSON at offset %1").arg(parseError.offset), parseError.errorString());
        if (!document.isObject())
            fail(QStringLiteral("top level"), QStringLiteral("expected an object with a \"devices\" array"));
        const QJsonValue list = document.object().value(QStringLiteral("devices"));
        if (!list.isArray())
            fail(QStringLiteral("devices"), QStringLiteral("expected an array"));
        result.readListSettings(document.object());
        const QJsonArray devices = list.toArray();
        if (devices.size() > porthaven::kMaxDevices)
            fail(QStringLiteral("devices"),
                 QStringLiteral("%1 devices, at most %2").arg(devices.size()).arg(porthaven::kMaxDevices));
        for (int i = 0; i < devices.size(); ++i)
            result.m_devices.append(deviceOf(devices.at(i), QStringLiteral("devices[%1]").arg(i)));
    } catch (const Fault &fault) {
        // Devices read before the fault are dropped and the settings are set to -1 and false, so a
        // failed description lists nothing.
        result.m_devices.clear();
        result.m_tableCount = -1;
        result.m_listFails = false;
        result.m_error = QString::fromStdString(fault.what());
    }
    return result;
}

void DeviceDescription::readListSettings(const QJsonObject &top)
{
    static const QSet<QString> known = {QStringLiteral("devices"), QStringLiteral("count"),
                                        QStringLiteral("listFails")};
    // Only devices, count and listFails may appear at the top level.
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!known.contains(it.key()))
            fail(it.key(), QStringLiteral("unknown key"));
    }
    if (top.contains(QStringLiteral("count"))) {
        const QJsonValue count = top.value(QStringLiteral("count"));
        // A non-number reads as -1 and fails; only whole numbers 0..65535 are accepted.
        const double d = count.toDouble(-1);
        if (!count.isDouble() || d < 0 || d > 65535 || std::floor(d) != d)
            fail(QStringLiteral("count"), QStringLiteral("expected an integer 0..65535"));
        m_tableCount = int(d);
    }
    if (top.contains(QStringLiteral("listFails")))
        m_listFails = flagOf(top.value(QStringLiteral("listFails")), QStringLiteral("listFails"));
}

// The built-in set is parsed like any file, so the same checks apply to it.
DeviceDescription DeviceDescription::demo()
{
    return fromJson(QByteArray(kDemoSet));
}

/*
 * Translates a page's XML configuration document into property writes and reads on the device,
 * then answers the page. run() parses the text, indexes the root keys, and takes the device key
 * from the UsbId key. It then tries a fixed list of items in order. Each item looks for its own
 * marked key or node, does its writes and reads, and returns End to stop the list (usually after
 * replying with the document) or GoOn to let the next item run. If no item ends the list, the page
 * gets its own text back. The device_data_handler statics hold the application folder, whose
 * override is kept under a mutex. They also hash image files inside that folder and turn numbers
 * into byte lists.
 */
#include "client/devconfig/DefaultTranslator.h"

#include "platform/ContainedPath.h"
#include "client/devconfig/TranslationDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceKeys.h"
#include "platform/Sleeper.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// The I/O layer's block holds 2,048 bytes; a longer command is refused there.
constexpr int kMaxCommandParts = 2048;
// Screen images are 320x172 RGB565 (110,080 bytes); refuse absurd files.
constexpr qint64 kMaxScreenImageBytes = 16 * 1024 * 1024;

// A missing attribute, or a null node, reads as an empty text, so a key without index, length or
// value yields an empty part.
QString text(const pugi::xml_node &node, const char *name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

int number(const QString &value)
{
    // Any text that does not parse, the empty one included, gives 0.
    bool ok = false;
    const int v = value.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// hex(x): the decimal text as lower-case hex without prefix.
QString hex(const QString &decimal)
{
    // For example, "255" gives "ff" and "abc" gives "0".
    return QString::number(number(decimal), 16);
}

QString hex(qint64 value)
{
    return QString::number(value, 16);
}

// A byte text as the device answers it ("0x1f" or "1f"); no number gives 0.
int hexValue(const QString &value)
{
    // For example, " 0x1F " gives 31 and "zz" gives 0.
    QString digits = value.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const int v = digits.toInt(&ok, 16);
    return ok ? v : 0;
}

QStringList nonEmpty(const QString &value, QChar separator)
{
    // Empty pieces are dropped, so "a,,b" gives two parts and an empty text gives none.
    return value.split(separator, Qt::SkipEmptyParts);
}

void setValue(pugi::xml_node node, const char *name, const QString &value, bool addWhenMissing)
{
    // A null node is skipped, so a target absent from the document stays absent. A missing
    // attribute is added only when addWhenMissing is set; otherwise the value is dropped.
    if (!node)
        return;
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute && addWhenMissing)
        attribute = node.append_attribute(name);
    if (attribute)
        attribute.set_value(value.toUtf8().constData());
}

pugi::xml_node childKey(const pugi::xml_node &parent, const QString &name)
{
    // Only direct "key" children are searched, and the first exact name wins. None found gives a
    // null node, which setValue ignores.
    const QByteArray wanted = name.toUtf8();
    for (pugi::xml_node key = parent.child("key"); key; key = key.next_sibling("key")) {
        if (wanted == key.attribute("name").value())
            return key;
    }
    return {};
}

pugi::xml_node firstElement(const pugi::xml_node &parent)
{
    // Text and comment nodes are skipped, so the first child element is returned.
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            return child;
    }
    return {};
}

int reportRateOfCode(int code)
{
    static const int rates[] = {125, 250, 500, 1000, 2000, 4000, 8000};
    // Codes 0 to 6 index the table and any other code gives 1000; for example, code 2 gives 500.
    return code >= 0 && code <= 6 ? rates[code] : 1000;
}

QString codeOfReportRate(int rate)
{
    static const int rates[] = {125, 250, 500, 1000, 2000, 4000, 8000};
    // This is the inverse of reportRateOfCode. A rate not in the table gives code "3", the code
    // for 1000.
    for (int code = 0; code < 7; ++code) {
        if (rates[code] == rate)
            return QString::number(code);
    }
    return QStringLiteral("3");
}

// The 16 digit pairs of a digest, last pair first.
QStringList reversedPairs(const QString &digest)
{
    // A 32-digit digest "0011…eeff" gives "ff", "ee", … "00". An empty digest gives sixteen empty
    // texts.
    QStringList pairs;
    for (int i = 15; i >= 0; --i)
        pairs << digest.mid(2 * i, 2);
    return pairs;
}

QString joined(const QStringList &parts)
{
    return parts.join(QLatin1Char(','));
}

std::mutex &folderMutex()
{
    // Function-local statics are made on first use; this mutex guards folderOverride.
    static std::mutex mutex;
    return mutex;
}

QString &folderOverride()
{
    static QString folder;
    return folder;
}

} // namespace

// ---------------------------------------------------------------- helpers

QString device_data_handler::applicationFolder()
{
    {
        // Only the read of the override is under the lock. An empty override means none is set, so
        // Qt's executable folder is used.
        std::lock_guard<std::mutex> lock(folderMutex());
        if (!folderOverride().isEmpty())
            return folderOverride();
    }
    return QCoreApplication::applicationDirPath();
}

void device_data_handler::setApplicationFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(folderMutex());
    // Setting an empty text brings back the executable's folder.
    folderOverride() = folder;
}

QString device_data_handler::fileMd5Hex(const QString &path)
{
    // Image names come from the page: only files inside the application
    // folder are read, so a name like "../x" cannot reach other files.
    const QString file = ContainedPath::existingFile(applicationFolder(), path);
    // The result is empty when the path leaves the folder or names no existing file, so callers
    // get an empty digest.
    if (file.isEmpty())
        return {};
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData reads the whole file and returns false when reading fails.
    if (!hash.addData(&input))
        return {};
    // The digest is given as 32 upper-case hex digits.
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

QStringList device_data_handler::floatToBytes(double x)
{
    // Zero and non-finite values give only two bytes, where other values give four; parseByteLists
    // uses only the first two in either case.
    if (x == 0 || !std::isfinite(x))
        return {QStringLiteral("0x00"), QStringLiteral("0x00")};
    // Kept inside qint64 so the conversions are defined.
    x = std::max(-1e15, std::min(1e15, x));
    // Counted in hundredths, rounded to the nearest: 12.34 is 1234 hundredths
    // even where x * 100 comes out a hair below it in floating point.
    const qint64 hundredths = std::llround(x * 100);
    // For example, 12.34 gives 1234 hundredths, sent as hex(34) "22", hex(12) "c", then two
    // "0x00".
    return {hex(hundredths % 100), hex(hundredths / 100), QStringLiteral("0x00"), QStringLiteral("0x00")};
}

QString device_data_handler::parseByteLists(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Anything but a JSON array gives an empty text.
    if (!document.isArray())
        return {};
    const QJsonArray array = document.array();
    QStringList bytes;
    // Exactly five values are taken. Missing or non-string elements count as 0, and so do strings
    // that are not numbers, so an array always yields ten byte texts.
    for (int i = 0; i < 5; ++i) {
        const QJsonValue element = i < array.size() ? array.at(i) : QJsonValue();
        double value = element.isString() ? element.toString().toDouble() : 0;
        // The second value is divided by 1000: "1500" becomes 1.5, that is 150 hundredths, sent as
        // "32","1".
        if (i == 1)
            value /= 1000;
        bytes << floatToBytes(value).mid(0, 2);
    }
    return joined(bytes);
}

// ---------------------------------------------------------------- translator

DefaultTranslator::DefaultTranslator(device_data_handler &handler, const QByteArray &driverUtf8)
    : m_handler(handler), m_translation(driverUtf8)
{
}

void DefaultTranslator::run(const QString &xml)
{
    const QByteArray utf8 = xml.toUtf8();
    // A text that does not parse ends the run with no write and no answer to the page.
    if (!m_document.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default))
        return;
    // Indexing comes first because rootKey searches only the indexed keys, UsbId included.
    indexRootKeys();
    m_deviceKey = DeviceKeys::canonicalModelKey(text(rootKey("UsbId", nullptr), "value"));

    using Item = Next (DefaultTranslator::*)();
    // Order matters because the first item to return End stops the run. A reset document never
    // reaches the lighting items, while the lighting and key items return GoOn so several writes
    // can happen in one run.
    static const Item items[] = {
        &DefaultTranslator::resetItem,          &DefaultTranslator::routeItem,
        &DefaultTranslator::fullSpeedItem,      &DefaultTranslator::lightingItem,
        &DefaultTranslator::leftLightingItem,   &DefaultTranslator::performanceItem,
        &DefaultTranslator::knobItem,           &DefaultTranslator::screenUploadItem,
        &DefaultTranslator::screenRemovalItem,  &DefaultTranslator::deviceStatusItem,
        &DefaultTranslator::resetFlagItem,      &DefaultTranslator::lightingGetItem,
        &DefaultTranslator::hibernateItem,      &DefaultTranslator::keyAssignmentItem,
        &DefaultTranslator::keyConfigurationItem, &DefaultTranslator::keyOverrideItem,
        &DefaultTranslator::parametersItem,     &DefaultTranslator::dpiGetItem,
        &DefaultTranslator::dpiSetItem,         &DefaultTranslator::moveLightSwitchItem,
        &DefaultTranslator::keyDeleteItem,
    };
    for (Item item : items) {
        if ((this->*item)() == Next::End)
            return;
    }
    // Every item let the list go on: the page gets its own text back.
    m_handler.sendToPage(xml);
}

namespace {

// Whether `node` carries an attribute `name` with exactly `value` (every
// attribute of that name counts, as in an XPath comparison).
bool hasValue(const pugi::xml_node &node, const char *name, const char *value)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        // Matching is byte-exact, so "Set" does not match "set".
        if (qstrcmp(a.name(), name) == 0 && qstrcmp(a.value(), value) == 0)
            return true;
    }
    return false;
}

} // namespace

void DefaultTranslator::indexRootKeys()
{
    const pugi::xml_node root = m_document.document_element();
    // For any other root element nothing is indexed, so rootKey finds nothing and the items that
    // use it let the run go on.
    if (qstrcmp(root.name(), "configuration") != 0)
        return;
    // Page documents mark the few changed keys; the items look only for
    // those (and for a few named keys, found by a scan when asked).
    for (pugi::xml_node key = root.child("key"); key; key = key.next_sibling("key")) {
        // Document order is kept, so rootKey returns the first matching key.
        m_rootKeys.push_back(key);
        if (key.attribute("action"))
            m_actionKeys.push_back(key);
    }
}

pugi::xml_node DefaultTranslator::rootKey(const char *name, const char *action) const
{
    // With an action, only the keys marked with an action are searched. A null name then matches
    // any key with that action, which is how the key items take the first key marked set, conf,
    // over or delete.
    for (const pugi::xml_node &key : action ? m_actionKeys : m_rootKeys) {
        if ((!action || hasValue(key, "action", action)) && (!name || hasValue(key, "name", name)))
            return key;
    }
    return {};
}

pugi::xml_node DefaultTranslator::select(const char *query) const
{
    // The item queries are fixed texts: compile each once for the process.
    // A compiled query is only read afterwards, so translations on several
    // threads may evaluate it at once.
    static std::mutex mutex;
    // The map is keyed by query text, so it grows only with the number of distinct queries; here
    // they are all literals.
    static std::unordered_map<std::string, std::unique_ptr<pugi::xpath_query>> compiled;
    const pugi::xpath_query *xpath;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // operator[] adds an empty slot the first time a query is seen. The slot is filled under
        // the lock, so a query is compiled once even when threads race.
        std::unique_ptr<pugi::xpath_query> &slot = compiled[query];
        if (!slot)
            slot = std::make_unique<pugi::xpath_query>(query);
        xpath = slot.get();
    }
    // A null node comes back when nothing matches, and the callers treat that as "item absent".
    return xpath->evaluate_node(m_document).node();
}

void DefaultTranslator::write(const QString &index, const QString &bytes, const QString &length)
{
    // The result is not acted on: a refused write does not change the run.
    m_handler.device().writeProperty(m_deviceKey, index, bytes, length);
}

QString DefaultTranslator::read(int index, int length)
{
    return m_handler.device().readProperty(m_deviceKey, index, length);
}

void DefaultTranslator::reply(const QStringList &actionTexts)
{
    m_handler.sendReply(m_document, actionTexts);
}

// 1
DefaultTranslator::Next DefaultTranslator::resetItem()
{
    // This matches only when the root element itself carries action='reset'. The run then ends, so
    // nothing else in the document is written.
    if (!select("/configuration[@action='reset']"))
        return Next::GoOn;
    m_handler.device().resetDevice(m_deviceKey);
    return Next::End;
}

// 2
DefaultTranslator::Next DefaultTranslator::routeItem()
{
    const pugi::xml_node key = rootKey("Route", "set");
    if (!key)
        return Next::GoOn;
    // The decimal value is sent as one hex byte, so "16" becomes "10".
    write(text(key, "index"), hex(text(key, "value")), QStringLiteral("1"));
    return Next::End;
}

// 3
DefaultTranslator::Next DefaultTranslator::fullSpeedItem()
{
    const pugi::xml_node key = rootKey("FullSpeed", "set");
    if (!key)
        return Next::GoOn;
    // Unlike Route, the value is sent as it stands.
    write(text(key, "index"), text(key, "value"), QStringLiteral("1"));
    return Next::End;
}

void DefaultTranslator::writeMode(const pugi::xml_node &light, const pugi::xml_node &mode)
{
    // The mode's index, in hex, is written at the light node's index with the light's length.
    write(text(light, "index"), hex(text(mode, "index")), text(light, "length"));
}

void DefaultTranslator::writeDefaultModeKey(const pugi::xml_node &key, bool left)
{
    const QString name = text(key, "name");
    const QString index = text(key, "index");
    const QString length = text(key, "length");
    const QString value = text(key, "value");
    // Names other than these are not written, and LightDirection is skipped for the left light.
    // RGB "ff8000" is sent as "ff,80,00".
    if (name == QLatin1String("LightRGB")) {
        write(index, value.mid(0, 2) + QLatin1Char(',') + value.mid(2, 2) + QLatin1Char(',') + value.mid(4, 2),
              length);
    } else if (name == QLatin1String("LightSpeed") || name == QLatin1String("LightBrightness")) {
        write(index, value, length);
    } else if (name == QLatin1String("LightMode") || (!left && name == QLatin1String("LightDirection"))) {
        write(index, hex(value), length);
    }
}

void DefaultTranslator::writePerKeyColours(const pugi::xml_node &mode)
{
    // Each mode child adds four parts: its driver code and three colour pieces. The command is
    // then padded to 440 parts, so 100 children give 400 parts plus 40 "0x00".
    constexpr int kEntries = 440;
    QString command;
    command.reserve(kEntries * 5);
    int entries = 0;
    auto add = [&](const QString &entry) {
        // The first part gets no leading comma.
        if (entries++)
            command += QLatin1Char(',');
        command += entry;
    };
    for (pugi::xml_node child = mode.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const QString rgb = text(child, "rgb");
        add(m_translation.driverCode(text(child, "name")));
        add(rgb.mid(0, 2));
        add(rgb.mid(2, 2));
        add(rgb.mid(4, 6));
        // Past the block size the I/O layer refuses the command whatever its
        // length says; stop collecting instead of growing without bound.
        if (entries > kMaxCommandParts)
            break;
    }
    while (entries < kEntries)
        add(QStringLiteral("0x00")); // padded as padBytes does
    // When collecting stopped past the limit, the colour command is not sent, but property 6 is
    // still written below.
    if (entries <= kMaxCommandParts)
        write(QStringLiteral("201"), command, text(mode, "length"));
    write(QStringLiteral("6"), QStringLiteral("dc"), QStringLiteral("1"));
}

// 4
DefaultTranslator::Next DefaultTranslator::lightingItem()
{
    const pugi::xml_node light = select("/configuration/light");
    const pugi::xml_node mode = select("/configuration/light/mode[@action='set']");
    // Only a mode marked set causes writes. The item always goes on, so the left light and later
    // items may write in the same run.
    if (!mode)
        return Next::GoOn;
    writeMode(light, mode);
    const QString name = text(mode, "name");
    // Default sends its first key marked set, LightUp sends per-key colours, and other mode names
    // send only the mode byte.
    if (name == QLatin1String("Default")) {
        if (pugi::xml_node key = select("/configuration/light/mode/key[@action='set']"))
            writeDefaultModeKey(key, false);
    } else if (name == QLatin1String("LightUp")) {
        writePerKeyColours(mode);
    }
    return Next::GoOn;
}

// 5
DefaultTranslator::Next DefaultTranslator::leftLightingItem()
{
    const pugi::xml_node light = select("/configuration/lightLeft");
    const pugi::xml_node mode = select("/configuration/lightLeft/mode[@action='set']");
    if (!mode)
        return Next::GoOn;
    writeMode(light, mode);
    // The left light has no per-key colours; only a Default mode sends a key.
    if (text(mode, "name") == QLatin1String("Default")) {
        if (pugi::xml_node key = select("/configuration/lightLeft/mode/key[@action='set']"))
            writeDefaultModeKey(key, true);
    }
    return Next::GoOn;
}

// 6
DefaultTranslator::Next DefaultTranslator::performanceItem()
{
    const pugi::xml_node key = rootKey("GlobalPerformance", "set");
    if (!key)
        return Next::GoOn;
    // The value is a JSON array of five numeric strings, which parseByteLists turns into ten
    // bytes.
    write(text(key, "index"), device_data_handler::parseByteLists(text(key, "value")), text(key, "length"));
    return Next::End;
}

// 7
DefaultTranslator::Next DefaultTranslator::knobItem()
{
    const pugi::xml_node key = rootKey("GlobalKnob", "set");
    if (!key)
        return Next::GoOn;
    // The value text and length go as they stand.
    write(text(key, "index"), text(key, "value"), text(key, "length"));
    return Next::End;
}

// 13
DefaultTranslator::Next DefaultTranslator::hibernateItem()
{
    const pugi::xml_node key = rootKey("Hibernate", "set");
    if (!key)
        return Next::GoOn;
    write(text(key, "index"), text(key, "value"), text(key, "length"));
    return Next::End;
}

// 20
DefaultTranslator::Next DefaultTranslator::moveLightSwitchItem()
{
    const pugi::xml_node key = rootKey("MoveLightSwitch", "set");
    if (!key)
        return Next::GoOn;
    // Unlike the other single-key items, this one returns GoOn, so later items still run.
    write(text(key, "index"), text(key, "value"), QStringLiteral("1"));
    return Next::GoOn;
}

// 8
DefaultTranslator::Next DefaultTranslator::screenUploadItem()
{
    const pugi::xml_node key = rootKey("GlobalScreen", "set");
    if (!key)
        return Next::GoOn;
    const QString index = text(key, "index");
    // A value naming a file outside the application folder gives an empty digest.
    const QString digest = device_data_handler::fileMd5Hex(device_data_handler::applicationFolder() +
                                                           QLatin1Char('/') + text(key, "value"));
    // The digest pairs, last first, are written before the image is sent to the same index.
    write(index, joined(reversedPairs(digest)), text(key, "length"));
    read(number(index), 1); // the answer is not used
    uploadScreenImage(index);
    return Next::End;
}

void DefaultTranslator::uploadScreenImage(const QString &index)
{
    // The image comes from this fixed file, not from the key's value. The file is deleted once
    // read, so a later run without a new file sends only the digest.
    QFile image(device_data_handler::applicationFolder() + QStringLiteral("/screen/temp_abc.bin"));
    if (!image.exists() || image.size() > kMaxScreenImageBytes || !image.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = image.readAll();
    image.close();
    // The file is removed before any chunk is sent, so a failed write still leaves it gone.
    image.remove();

    constexpr int kChunk = 250;
    // One more chunk than the full ones is sent. A 110,080-byte image gives 440 full chunks and
    // one of 80 bytes; a size that is a multiple of 250 ends with an empty chunk carrying only its
    // flag.
    const int chunks = bytes.size() / kChunk + 1;
    for (int j = 0; j < chunks; ++j) {
        const QByteArray chunk = bytes.mid(j * kChunk, kChunk);
        QStringList entries;
        entries.reserve(chunk.size() + 1);
        // The flag is "0x00" for a full 250-byte chunk and "0x01" for the shorter last one.
        entries << (chunk.size() == kChunk ? QStringLiteral("0x00") : QStringLiteral("0x01"));
        for (char byte : chunk)
            entries << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
        // The length counts the parts, flag included, so a full chunk has 251.
        write(index, joined(entries), QString::number(entries.size()));
        // The pause between chunks is 300 ms, taken through the handler's sleeper.
        m_handler.sleeper().pause(300);
    }
}

// 9
DefaultTranslator::Next DefaultTranslator::screenRemovalItem()
{
    const pugi::xml_node key = rootKey("GlobalScreen", "del");
    if (!key)
        return Next::GoOn;
    const QString digest = device_data_handler::fileMd5Hex(device_data_handler::applicationFolder() +
                                                           QLatin1Char('/') + text(key, "value"));
    // Removal sends the reversed digest pairs and then "00", which makes seventeen parts.
    write(text(key, "index"), joined(reversedPairs(digest)) + QStringLiteral(",00"), QStringLiteral("17"));
    return Next::GoOn;
}

// 10
DefaultTranslator::Next DefaultTranslator::deviceStatusItem()
{
    const pugi::xml_node key = rootKey("SyncDeviceInfo", "set");
    if (!key)
        return Next::GoOn;
    // Eleven bytes are asked for, and empty parts are dropped before counting.
    const QStringList answer = nonEmpty(read(number(text(key, "index")), 11), QLatin1Char(','));
    // A short answer carries no trustworthy status: the document is sent
    // back as it is rather than filled with partial values.
    if (answer.size() >= 11) {
        // The answer bytes are, by position: 0 and 1 the Electricity pair, 2 the one-based DPI
        // stage, 3 and 4 the resolution with the low byte first, 5 the report-rate code, 6 sleep,
        // 8 sensor altitude, 9 light mode and 10 direction. Byte 7 is not used.
        int p[11];
        for (int i = 0; i < 11; ++i)
            p[i] = hexValue(answer[i]);
        setValue(rootKey("Electricity", nullptr), "value",
                 QString::number(p[0]) + QLatin1Char(',') + QString::number(p[1]), false);
        const pugi::xml_node dpi = select("/configuration/dpi");
        setValue(dpi, "current", QString::number(p[2] - 1), false);
        // A stage byte of 1 gives current "0" and the key "Dpi0".
        const pugi::xml_node stage = childKey(dpi, QStringLiteral("Dpi") + QString::number(p[2] - 1));
        // For example, bytes 0x20 and 0x03 give 32 + 256 * 3 = 800.
        const QString resolution = QString::number(p[3] + 256 * p[4]);
        setValue(stage, "x", resolution, false);
        setValue(stage, "y", resolution, false);
        // Of the stage's attributes, only value is added when missing.
        setValue(stage, "value", resolution, true);
        setValue(select("/configuration/parameters/key[@name='Reportrate']"), "value",
                 QString::number(reportRateOfCode(p[5])), false);
        setValue(select("/configuration/parameters/key[@name='sleep']"), "value", QString::number(p[6]), false);
        setValue(select("/configuration/parameters/key[@name='SensorAltitude']"), "value",
                 QString::number(p[8]), false);
        const pugi::xml_node mode = select("/configuration/light/mode");
        setValue(mode, "index", QString::number(p[9]), false);
        setValue(childKey(mode, QStringLiteral("LightMode")), "value", QString::number(p[9]), false);
        setValue(childKey(mode, QStringLiteral("LightDirection")), "value", QString::number(p[10]), false);
    }
    // The reply is sent whether or not the answer was complete.
    reply({QStringLiteral("action=\"set\"")});
    return Next::End;
}

// 11
DefaultTranslator::Next DefaultTranslator::resetFlagItem()
{
    if (!rootKey("ResetFlg", "get"))
        return Next::GoOn;
    // Property 8 is read as one byte, and a non-hex answer gives 0.
    const int flag = hexValue(read(8, 1));
    setValue(rootKey("ResetFlg", nullptr), "value", QString::number(flag), true);
    reply({QStringLiteral("action=\"get\"")});
    return Next::End;
}

// 12
DefaultTranslator::Next DefaultTranslator::lightingGetItem()
{
    if (!select("/configuration/light/mode[@action='get']"))
        return Next::GoOn;
    int values[4];
    // Properties 162 to 165 are read in the same order as the names below.
    for (int i = 0; i < 4; ++i)
        values[i] = hexValue(read(162 + i, 1));
    // The mode byte also becomes the Default mode's index.
    setValue(select("/configuration/light/mode[@name='Default']"), "index", QString::number(values[0]), true);
    static const char *const names[] = {"LightMode", "LightBrightness", "LightSpeed", "LightDirection"};
    for (int i = 0; i < 4; ++i) {
        // A fresh variable set carries each name into the query as a value.
        pugi::xpath_variable_set variables;
        variables.set("name", names[i]);
        setValue(m_document.select_node("/configuration/light/mode/key[@name=$name]", &variables).node(),
                 "value", QString::number(values[i]), true);
    }
    reply({QStringLiteral("action=\"set\"")});
    return Next::End;
}

// 14
DefaultTranslator::Next DefaultTranslator::keyAssignmentItem()
{
    // Reaching this item means none of the named set keys that end the run was present. The first
    // remaining key marked set is taken, whatever its name.
    const pugi::xml_node key = rootKey(nullptr, "set");
    if (!key)
        return Next::GoOn;
    const QString index = text(key, "index");
    const QString length = text(key, "length");
    const int property = number(index);
    // Property 5 is written as it stands, with no header, and then the item pauses 100 ms.
    if (property == 5) {
        write(index, text(key, "value"), length);
        m_handler.sleeper().pause(100);
        return Next::GoOn;
    }
    // Properties above 150 are left alone by this item.
    if (property > 150)
        return Next::GoOn;

    QString playtype = text(key, "playtype");
    QString playdelay = text(key, "playdelay");
    QString playcount = text(key, "playcount");
    const pugi::xml_node function = firstElement(key);
    const QString type = text(function, "type");
    const QString task = text(function, "task");
    QString encoded = device_data_handler::encodeKeyAssignment(m_translation, m_deviceKey, type, task);
    // An empty encoding becomes four zero parts.
    if (encoded.isEmpty())
        encoded = QStringLiteral("0,0,0,0");
    if (type == QLatin1String("Macro")) {
        // "steps:playtype|playdelay|playcount": whatever of the three is there
        // replaces the key's own play settings.
        const QStringList halves = nonEmpty(task, QLatin1Char(':'));
        const QStringList play = halves.size() > 1 ? nonEmpty(halves[1], QLatin1Char('|')) : QStringList();
        if (play.size() > 0)
            playtype = play[0];
        if (play.size() > 1)
            playdelay = play[1];
        if (play.size() > 2)
            playcount = play[2];
        const QStringList bytes = nonEmpty(encoded, QLatin1Char(','));
        const int n = bytes.size();
        // The macro bytes get a count prefix, low byte first, so 300 bytes give "2c,1".
        encoded = QStringLiteral("0x04,b5,") + hex(qint64(n % 256)) + QLatin1Char(',') +
                  hex(qint64(n / 256 % 256)) + QLatin1Char(',') + joined(bytes);
    }
    const int delay = number(playdelay);
    // An encoding starting with "0x01" gets zeros where the delay and routes go. Any other
    // encoding gets the delay as two hex bytes, low byte first, and the three route values in hex.
    const QString header =
        encoded.left(4) == QLatin1String("0x01")
            ? QStringLiteral("0x01,%1,%2,0,0,0,0,0x00,0x00,0,0")
                  .arg(QString::number(number(playtype)), hex(playcount))
            : QStringLiteral("0x01,%1,%2,%3,%4,0,%5,0x00,0x00,%6,%7")
                  .arg(QString::number(number(playtype)), hex(playcount), hex(qint64(delay % 256)),
                       hex(qint64(delay / 256 % 256)), hex(text(key, "burttonroute")),
                       hex(text(key, "dynamicroutedown")), hex(text(key, "dynamicrouteup")));
    const QString command = header + QLatin1Char(',') + encoded;
    // The length is the count of non-empty parts in the whole command, header included.
    const int parts = nonEmpty(command, QLatin1Char(',')).size();
    m_handler.sleeper().pause(100);
    write(index, command, QString::number(parts));
    return Next::GoOn;
}

// 15
DefaultTranslator::Next DefaultTranslator::keyConfigurationItem()
{
    const pugi::xml_node key = rootKey(nullptr, "conf");
    if (!key)
        return Next::GoOn;
    // This is a fixed layout of fifteen parts, with the three route values at the sixth, tenth and
    // eleventh places.
    write(text(key, "index"),
          QStringLiteral("0x02,0x00,0x00,0x00,0x00,%1,0x00,0x00,0x00,%2,%3,0x00,0x00,0x00,0x00")
              .arg(hex(text(key, "burttonroute")), hex(text(key, "dynamicroutedown")),
                   hex(text(key, "dynamicrouteup"))),
          QStringLiteral("15"));
    return Next::GoOn;
}

// 16
DefaultTranslator::Next DefaultTranslator::keyOverrideItem()
{
    const pugi::xml_node key = rootKey(nullptr, "over");
    if (!key)
        return Next::GoOn;
    // This sends "0x02,0x01" and then thirteen zeros, fifteen parts in all, which matches the
    // length.
    write(text(key, "index"), QStringLiteral("0x02,0x01") + QStringLiteral(",0x00").repeated(13),
          QStringLiteral("15"));
    return Next::GoOn;
}

// 17
DefaultTranslator::Next DefaultTranslator::parametersItem()
{
    const pugi::xml_node key = select("/configuration/parameters/key[@action='set']");
    if (!key)
        return Next::GoOn;
    const QString name = text(key, "name");
    const QString index = text(key, "index");
    const QString value = text(key, "value");
    // A decimal becomes one hex byte, wrapped, so 300 gives "2c".
    auto byte = [](const QString &decimal) { return hex(qint64(number(decimal) % 256)); };
    // Only the first parameter key marked set is handled, and names other than these four write
    // nothing.
    if (name == QLatin1String("sleep")) {
        write(index, byte(value), QStringLiteral("1"));
    } else if (name == QLatin1String("sleepscreen") || name == QLatin1String("ratesscreen")) {
        // Either screen key sends four values together: sleep, sleepscreen, ratesscreen and the
        // sleepscreen key's sync, with missing ones sent as 0.
        const pugi::xml_node sleepScreen = select("/configuration/parameters/key[@name='sleepscreen']");
        auto orZero = [](const QString &v) { return v.isEmpty() ? QStringLiteral("0") : v; };
        write(index,
              QStringList{byte(orZero(text(select("/configuration/parameters/key[@name='sleep']"), "value"))),
                          byte(orZero(text(sleepScreen, "value"))),
                          byte(orZero(text(select("/configuration/parameters/key[@name='ratesscreen']"), "value"))),
                          byte(orZero(text(sleepScreen, "sync")))}
                  .join(QLatin1Char(',')),
              QStringLiteral("4"));
    } else if (name == QLatin1String("SensorAltitude")) {
        write(index, value, QStringLiteral("1"));
    } else if (name == QLatin1String("Reportrate")) {
        // A rate becomes its code, so "500" gives "2"; a rate not in the table gives "3".
        write(index, codeOfReportRate(number(value)), QStringLiteral("1"));
    }
    return Next::GoOn;
}

int DefaultTranslator::readReportByte()
{
    // Byte 1 of the report is taken as the answer. The result is -1 when the read counts fewer
    // than two bytes.
    unsigned char report[64] = {};
    const int count = m_handler.device().readInputReport(report, int(sizeof report), 100);
    return count >= 2 ? report[1] : -1;
}

// 18
DefaultTranslator::Next DefaultTranslator::dpiGetItem()
{
    const pugi::xml_node dpi = select("/configuration/dpi[@action='get']");
    if (!dpi)
        return Next::GoOn;
    // Writing 5 at the dpi index and reading a report gives the stage; the same write at property
    // 178 gives the report-rate code.
    write(text(dpi, "index"), QStringLiteral("5"), QStringLiteral("1"));
    m_handler.sleeper().pause(100);
    const int stage = readReportByte();
    m_handler.sleeper().pause(100);
    write(QStringLiteral("178"), QStringLiteral("5"), QStringLiteral("1"));
    int rate = readReportByte();
    // Codes 0 to 3 become rates, so code 3 gives 1000; any other byte is kept as read.
    if (rate >= 0 && rate <= 3)
        rate = reportRateOfCode(rate);
    // Without an answering report the document keeps the values it has.
    if (stage >= 0)
        setValue(dpi, "current", QString::number(stage), true);
    if (rate >= 0)
        setValue(select("/configuration/parameters/key[@name='Reportrate']"), "value", QString::number(rate),
                 true);
    // The reply carries both action texts.
    reply({QStringLiteral("action=\"set\""), QStringLiteral("action=\"get\"")});
    return Next::End;
}

// 19
DefaultTranslator::Next DefaultTranslator::dpiSetItem()
{
    const pugi::xml_node dpi = select("/configuration/dpi[@action='set']");
    if (!dpi)
        return Next::GoOn;
    // current is both the stage written to the dpi index and the suffix of the stage key's name,
    // so "2" finds "Dpi2".
    const QString current = text(dpi, "current");
    // The stage name is looked up as a value, never spliced into the query.
    pugi::xpath_variable_set variables;
    variables.set("name", (QStringLiteral("Dpi") + current).toUtf8().constData());
    const pugi::xml_node stage = m_document.select_node("/configuration/dpi/key[@name=$name]", &variables).node();
    // The stage's sync, x and y go as one "sync|x|y" task. A missing stage gives "||", since its
    // attributes read as empty.
    const QString record = device_data_handler::encodeKeyAssignment(
        m_translation, m_deviceKey, QStringLiteral("Dpi"),
        text(stage, "sync") + QLatin1Char('|') + text(stage, "x") + QLatin1Char('|') + text(stage, "y"));
    write(text(dpi, "index"), current, QStringLiteral("1"));
    m_handler.sleeper().pause(100);
    // The record goes to the stage key's own index with a fixed length of 8, 100 ms after the
    // stage choice.
    write(text(stage, "index"), record, QStringLiteral("8"));
    return Next::GoOn;
}

// 21
DefaultTranslator::Next DefaultTranslator::keyDeleteItem()
{
    const pugi::xml_node key = rootKey(nullptr, "delete");
    if (!key)
        return Next::GoOn;
    // This sends fifteen "0x00" parts, which matches the length of 15.
    write(text(key, "index"), QStringLiteral("0x00") + QStringLiteral(",0x00").repeated(14), QStringLiteral("15"));
    return Next::GoOn;
}

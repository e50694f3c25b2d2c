/*
 * Adapts command-string requests to Porthaven's block calls. Each operation looks its device key
 * up in the device map to get the path, converts the text lengths, indices and commands through
 * CommandString, and passes an IoBlock to the inherited devices_handler method; reads come back
 * formatted as text. The three checked write paths share writeCommand and differ only in the
 * member-function pointer they pass. scanDevices rebuilds the shared scan map from Porthaven's
 * device table.
 */
#include "client/devices/DeviceFunctions.h"

#include "client/devices/CommandString.h"
#include "client/devices/DeviceScanner.h"
#include "client/devices/hid_session.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "platform/Sleeper.h"

#include <algorithm>

// Null arguments fall back to an empty map, the system sleeper and the process-wide scan state.
DeviceFunctions::DeviceFunctions(std::shared_ptr<const DeviceMap> deviceMap, const DeviceSettings &settings)
    : devices_handler(settings.porthaven, nullptr),
      m_deviceMap(deviceMap ? std::move(deviceMap) : std::make_shared<const DeviceMap>()),
      m_kb(std::make_unique<kb_handler>(settings, nullptr)),
      m_ms(std::make_unique<ms_handler>(settings, nullptr)),
      m_hid(std::make_unique<hid_session>()),
      m_sleeper(settings.sleeper ? settings.sleeper : &Sleeper::system()),
      m_scanState(settings.scanState ? settings.scanState : &ScanState::processWide())
{
    m_hid->printVersion();
}

DeviceFunctions::~DeviceFunctions() = default;

QString DeviceFunctions::devicePath(const QString &key, bool *found) const
{
    // A fresh lookup on every call. An absent key gives an empty object, and emptiness is what
    // marks a key not found, so a record stored empty also reads as not found.
    const QJsonObject record = m_deviceMap->record(key);
    *found = !record.isEmpty();
    // A record without "DevicePath" gives the empty path.
    return record.value(QStringLiteral("DevicePath")).toString();
}

// No record holds a device id: the wrappers get the empty text, and 0 as
// their spare argument; both reach no entry point.
bool DeviceFunctions::writeCommand(BlockWriter writer, const QString &key, const QString &index,
                                   const QString &command, const QString &length)
{
    bool found = false;
    const QString path = devicePath(key, &found);
    if (!found)
        return false;
    IoBlock block;
    // A length text that is not a number reads as 0, which toBlock then refuses.
    const int n = CommandString::decimal(length);
    if (!CommandString::toBlock(command, n, block))
        return false;
    return (this->*writer)(QString(), path, 0, block, n, CommandString::decimal(index));
}

bool DeviceFunctions::writeProperty(const QString &key, const QString &index,
                                    const QString &command, const QString &length)
{
    return writeCommand(&devices_handler::writePropertyBlock, key, index, command, length);
}

bool DeviceFunctions::writePropertyForVYS(const QString &key, const QString &index,
                                          const QString &command, const QString &length)
{
    return writeCommand(&devices_handler::writePropertyBlockForVYS, key, index, command, length);
}

bool DeviceFunctions::writeHFDData(const QString &key, const QString &index,
                                   const QString &command, const QString &length)
{
    return writeCommand(&devices_handler::writeHFDBlock, key, index, command, length);
}

bool DeviceFunctions::writeStartTr(const QString &key, const QString &index,
                                   const QString &command, const QString &length)
{
    bool found = false;
    const QString path = devicePath(key, &found);
    if (!found)
        return false;
    // Unlike writeCommand, this path compares no part count; only the range of the length is
    // checked before the first part goes out.
    const int n = CommandString::decimal(length);
    if (n < 0 || n > CommandString::kMaxBytes)
        return false;
    IoBlock block;
    CommandString::firstPartToBlock(command, block);
    return writeStartTrBlock(QString(), path, 0, block, n, CommandString::decimal(index));
}

QString DeviceFunctions::readHFDData(const QString &key, int index, int length)
{
    bool found = false;
    const QString path = devicePath(key, &found);
    if (!found || length < 0 || length > CommandString::kMaxBytes)
        return QString();
    // The length is passed to the call and also bounds the text, which starts at offset 0.
    const IoBlock block = readHFDBlock(QString(), path, 0, length, index);
    return CommandString::toReadText(block, 0, length);
}

QString DeviceFunctions::readProperty(const QString &key, int index, int length)
{
    // The cap is 2,040 because property bytes begin at offset 8 of the 2,048-byte block.
    if (length < 0 || length > CommandString::kMaxPropertyRead)
        return QString();
    bool found = false;
    const QString path = devicePath(key, &found); // no key check: "" names no device
    const IoBlock block = readPropertyBlock(QString(), path, 0, length, index);
    return CommandString::toReadText(block, CommandString::kPropertyOffset, length);
}

bool DeviceFunctions::isPropertyEmpty(const QString &key, int index, int length)
{
    if (length < 0 || length > CommandString::kMaxPropertyRead)
        return false;
    bool found = false;
    const QString path = devicePath(key, &found);
    // The found flag is not consulted: an unknown key is read with the empty path.
    const IoBlock block = readPropertyBlock(QString(), path, 0, length, index);
    const auto begin = block.begin() + CommandString::kPropertyOffset;
    // A length of at most 2,040 keeps begin + length within the block; a length of 0 gives true.
    return std::all_of(begin, begin + length, [](std::uint8_t b) { return b == 0; });
}

bool DeviceFunctions::clearProperty(const QString &key, int index, int length)
{
    if (length < 0 || length > CommandString::kMaxBytes)
        return false;
    bool found = false;
    const QString path = devicePath(key, &found);
    // Value-initialised, so all `length` bytes sent are 0.
    IoBlock block{};
    return writePropertyBlock(QString(), path, 0, block, length, index);
}

bool DeviceFunctions::resetDevice(const QString &key)
{
    bool found = false;
    const QString path = devicePath(key, &found);
    // An unknown key short-circuits, and Reset is never called for it.
    return found && reset(path, 2, 0);
}

bool DeviceFunctions::notifyDevice(const QString &key, const std::uint8_t *data)
{
    bool found = false;
    const QString path = devicePath(key, &found);
    // `data` is passed through with a count of 2; keeping at least that many bytes behind it is up
    // to the caller.
    return found && notify(path, data, 2);
}

DeviceRecords DeviceFunctions::scanDevices()
{
    // The pause goes through the sleeper held by this object, which may have come from the
    // settings.
    m_sleeper->pause(kScanPause);
    ScanState &state = *m_scanState;
    // Emptied first so that records of devices no longer listed do not survive; classify then
    // receives the table, the state and two callbacks that bring up the keyboard and receiver
    // bindings.
    state.scanMap.clear();
    const DeviceTable table = listDevices();
    DeviceScanner::instance().classify(
        table, state, [this] { return m_kb->init(); }, [this] { return m_ms->init(); });
    // Returned by value, so a later scan does not change the map the caller holds.
    return state.scanMap;
}

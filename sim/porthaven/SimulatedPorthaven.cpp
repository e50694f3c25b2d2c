/*
 * Simulates the device library's entry points for one process. Each call takes the one mutex,
 * reloads the device set when its source changed (refreshDevices), appends a journal line with its
 * arguments and then answers from the virtual devices. Block reads and writes share read and
 * write, which pick the device map by a pointer to member and, for reads, the offset where data
 * begins. Boot loader calls find a device by its own path or its boot loader path. Notices are
 * handed to the notifier, outside the mutex.
 */
#include "sim/porthaven/SimulatedPorthaven.h"

#include "client/devices/DeviceTable.h"
#include "client/devices/PorthavenApi.h"
#include "sim/porthaven/DeviceDescription.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace porthaven;

namespace {

// Paths come NUL-terminated; a longer run than this is cut rather than
// followed through memory that may not be the caller's.
constexpr int kMaxPathUnits = 32768;

// A null pointer gives an empty string, which every lookup treats as no device; "AB" followed by
// NUL gives 2 units.
QString pathOf(const char16_t *path)
{
    if (!path)
        return QString();
    int units = 0;
    while (units < kMaxPathUnits && path[units] != 0)
        ++units;
    return QString(reinterpret_cast<const QChar *>(path), units);
}

// 0..kBlockSize inclusive, checked before any length reaches memcpy or QByteArray.
bool isBlockLength(std::int32_t length)
{
    return length >= 0 && length <= kBlockSize;
}

// What the device set is read from: the description file with its
// modification time and size, or the demo set.
QByteArray currentSource()
{
    // A fingerprint: "demo" without the variable, otherwise the name plus modification time, size
    // and inode, or "absent". A file replaced by a rename gets a new inode, so it differs even
    // when time and size match.
    const QByteArray name = qgetenv("PORTHAVEN_SIM_DEVICES");
    if (name.isEmpty())
        return QByteArrayLiteral("demo");
    struct stat info = {};
    QByteArray source = "file\n" + name + '\n';
    if (::stat(name.constData(), &info) == 0) {
        source += QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
            + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' '
            + QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(quint64(info.st_ino));
    } else {
        source += "absent";
    }
    return source;
}

// The last unit of a path that fills its whole field, where a well-behaved
// table has its NUL unit.
void fillPathField(DeviceTable &table, int k, const QString &path)
{
    // Address: header, then k entries, then the path field, then 2 bytes per unit. path must hold
    // at least kPathUnits units, since at(last) is read.
    const int last = entry::kPathUnits - 1;
    qToLittleEndian<quint16>(path.at(last).unicode(),
                             table.data() + kTableHeader + k * kEntrySize + entry::kPath + 2 * last);
}

// A property read's bytes before its data (offsets 0-7), as the device's
// description gives them; left as they are when it gives none.
void writeReadHeader(const VirtualDevice &device, std::uint8_t *block, int dataOffset)
{
    // At most dataOffset bytes, so the header never reaches the data; with offset 0 nothing is
    // copied.
    const int size = std::min<int>(device.propertyReadHeader.size(), dataOffset);
    std::memcpy(block, device.propertyReadHeader.constData(), size_t(size));
}

} // namespace

SimulatedPorthaven &SimulatedPorthaven::instance()
{
    // Never destroyed: host threads may still call in while the process exits.
    static SimulatedPorthaven *simulator = new SimulatedPorthaven;
    return *simulator;
}

void SimulatedPorthaven::refreshDevices()
{
    // Reloads only on the first call or when the fingerprint changed.
    const QByteArray source = currentSource();
    if (m_sourceRead && source == m_source)
        return;
    m_source = source;
    m_sourceRead = true;

    const QString fileName = qEnvironmentVariable("PORTHAVEN_SIM_DEVICES");
    const DeviceDescription description =
        fileName.isEmpty() ? DeviceDescription::demo() : DeviceDescription::fromFile(fileName);
    // Cleared on every reload, so a corrected file drops the old message.
    m_problem.clear();
    if (!description.isValid()) {
        m_problem = QFile::encodeName(fileName) + ": " + description.error().toUtf8();
        std::fprintf(stderr, "porthaven-sim: %s\n", m_problem.constData());
        std::fflush(stderr);
    }
    // Replacing the set drops everything written into the old devices (stored blocks, boot loader
    // state) whenever the file changes.
    m_devices = description.devices();
    m_tableCount = description.tableCount();
    m_listFails = description.listFails();
}

// Exact, case-sensitive match; the first device listed wins.
VirtualDevice *SimulatedPorthaven::deviceAt(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    for (VirtualDevice &device : m_devices) {
        if (device.path == path)
            return &device;
    }
    return nullptr;
}

// Example: A and B share boot loader path P, only B in its boot loader. A is found first and B
// replaces it; when neither is active, A stays.
VirtualDevice *SimulatedPorthaven::deviceOrBootLoaderAt(const QString &path)
{
    if (VirtualDevice *device = deviceAt(path))
        return device;
    if (path.isEmpty())
        return nullptr;
    // Two devices may share a boot loader path: the one in its boot loader wins.
    VirtualDevice *found = nullptr;
    for (VirtualDevice &device : m_devices) {
        if (device.bootLoader.path == path
            && (!found || (device.bootLoader.isActive() && !found->bootLoader.isActive())))
            found = &device;
    }
    return found;
}

std::int32_t SimulatedPorthaven::deviceExist(const char16_t *hardwareId, char16_t *pathOut)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString id = pathOf(hardwareId);
    m_journal.append(CallJournal::line("dcDeviceExist", CallJournal::pathField(id), CallJournal::kNone,
                                       CallJournal::kNone, CallJournal::kNone));

    // Every virtual boot loader answers to this one hardware id, with or
    // without the bus prefix.
    QString bare = id;
    // "HID\\" is four characters, hence mid(4).
    if (bare.startsWith(QLatin1String("HID\\"), Qt::CaseInsensitive))
        bare = bare.mid(4);
    if (!pathOut || bare.compare(QLatin1String("Vid_258a&Pid_ff12"), Qt::CaseInsensitive) != 0)
        return 0;
    // The first device in description order that is in its boot loader.
    const auto inBootLoader = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                           [](const VirtualDevice &d) { return d.bootLoader.isActive(); });
    if (inBootLoader == m_devices.cend())
        return 0;
    const QString &path = inBootLoader->bootLoader.path;
    // Cut one unit short of the field so the NUL always fits.
    const int units = std::min<int>(path.size(), kBootLoaderPathUnits - 1);
    std::memcpy(pathOut, path.utf16(), size_t(units) * sizeof(char16_t));
    pathOut[units] = 0;
    return 1;
}

std::int32_t SimulatedPorthaven::listDevices(std::uint8_t *tableOut, const std::uint16_t *)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const int count = m_devices.size(); // at most kMaxDevices: a larger set is refused
    // Journaled before the table check, so a call with a null table is recorded with the count
    // too.
    const std::int32_t result = m_listFails ? -1 : count;
    m_journal.append(CallJournal::line("dcDevices", CallJournal::numberField(result), CallJournal::kNone,
                                       CallJournal::kNone, CallJournal::kNone));
    // A null table gives 0, not the count.
    if (!tableOut || m_listFails)
        return m_listFails ? -1 : 0;

    DeviceTable table;
    // The header count may differ from the entries written when the description gives "count".
    table.setCount(m_tableCount);
    for (int k = 0; k < count; ++k) {
        const VirtualDevice &device = m_devices.at(k);
        table.setVersionText(k, device.versionText);
        table.setModelText(k, device.modelBytes);
        table.setSerialText(k, device.serialText);
        table.setBattery(k, device.battery);
        table.setConnectStatus(k, device.connectStatus);
        table.setPath(k, device.path);
        if (device.pathFillsField)
            fillPathField(table, k, device.path);
    }
    // The whole table is copied: tableOut must hold kTableSize bytes.
    std::memcpy(tableOut, table.raw().constData(), size_t(kTableSize));
    return count;
}

std::int32_t SimulatedPorthaven::reset(const char16_t *pathIn, std::uint8_t mode, std::uint8_t argument)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    m_journal.append(CallJournal::line("Reset", CallJournal::pathField(path), CallJournal::numberField(mode),
                                       CallJournal::numberField(argument), CallJournal::kNone));
    VirtualDevice *device = deviceOrBootLoaderAt(path);
    // Any non-zero argument is refused; mode 1 returns enter's result, mode 2 always 1, other
    // modes 0.
    if (!device || argument != 0)
        return 0;
    if (mode == 1)
        return device->bootLoader.enter();
    if (mode == 2) {
        device->bootLoader.leave();
        return 1;
    }
    return 0;
}

std::int32_t SimulatedPorthaven::notifyDevice(const char16_t *pathIn, const std::uint8_t *data,
                                              std::int32_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    // Length and pointer are checked before bytesField reads the data.
    const bool valid = isBlockLength(count) && data;
    m_journal.append(CallJournal::line("dcNotifyDevice", CallJournal::pathField(path), CallJournal::kNone,
                                       CallJournal::numberField(count),
                                       valid ? CallJournal::bytesField(data, count) : CallJournal::kNone));
    // Answers only to a device path, not a boot loader path; nothing is stored.
    return valid && deviceAt(path) ? 1 : 0;
}

std::int32_t SimulatedPorthaven::write(const char *entryPoint,
                                       QMap<std::uint8_t, QByteArray> VirtualDevice::*memory,
                                       const char16_t *pathIn, const std::uint8_t *block,
                                       std::uint8_t index, std::int32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    const bool valid = isBlockLength(length) && block;
    m_journal.append(CallJournal::line(entryPoint, CallJournal::pathField(path), CallJournal::numberField(index),
                                       CallJournal::numberField(length),
                                       valid ? CallJournal::bytesField(block, length) : CallJournal::kNone));
    // With writesFail the call is journaled but refused and stores nothing.
    VirtualDevice *device = valid ? deviceAt(path) : nullptr;
    if (!device || device->writesFail)
        return 0;
    (device->*memory).insert(index, QByteArray(reinterpret_cast<const char *>(block), length));
    return 1;
}

std::int32_t SimulatedPorthaven::read(const char *entryPoint,
                                      QMap<std::uint8_t, QByteArray> VirtualDevice::*memory, int offset,
                                      const char16_t *pathIn, std::uint8_t *block, std::uint8_t index,
                                      std::int32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    VirtualDevice *device = isBlockLength(length) && block ? deviceAt(path) : nullptr;
    QByteArray bytes = CallJournal::kNone;
    std::int32_t result = 0;
    if (device) {
        // The stored bytes, then 0 up to the length asked for, all inside the block.
        const int room = std::min(length, kBlockSize - offset);
        const QByteArray stored = (device->*memory).value(index);
        const int copied = std::min<int>(room, stored.size());
        std::memcpy(block + offset, stored.constData(), size_t(copied));
        std::memset(block + offset + copied, 0, size_t(room - copied));
        // After the data, so the header fills bytes 0..offset-1 only.
        writeReadHeader(*device, block, offset);
        // Only the data region is journaled; a refused read journals kNone.
        bytes = CallJournal::bytesField(block + offset, room);
        result = 1;
    }
    m_journal.append(CallJournal::line(entryPoint, CallJournal::pathField(path), CallJournal::numberField(index),
                                       CallJournal::numberField(length), bytes));
    return result;
}

std::int32_t SimulatedPorthaven::writeProperty(const char *entryPoint, const char16_t *path,
                                               const std::uint8_t *block, std::uint8_t index,
                                               std::int32_t length)
{
    return write(entryPoint, &VirtualDevice::properties, path, block, index, length);
}

std::int32_t SimulatedPorthaven::readProperty(const char16_t *path, std::uint8_t *block, std::uint8_t index,
                                              std::int32_t length)
{
    // Property data begins at byte 8; bytes 0-7 are the read header.
    return read("dcReadProperty", &VirtualDevice::properties, 8, path, block, index, length);
}

std::int32_t SimulatedPorthaven::writeTransfer(const char16_t *path, const std::uint8_t *block,
                                               std::uint8_t index, std::int32_t length)
{
    return write("dcWriteHFDData", &VirtualDevice::transferData, path, block, index, length);
}

std::int32_t SimulatedPorthaven::readTransfer(const char16_t *path, std::uint8_t *block, std::uint8_t index,
                                              std::int32_t length)
{
    // Transfer data begins at byte 0, so no header is written.
    return read("dcReadHFDData", &VirtualDevice::transferData, 0, path, block, index, length);
}

std::int32_t SimulatedPorthaven::updateVersion(const char16_t *pathIn, std::int32_t a, std::int32_t b)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    m_journal.append(CallJournal::line("UpdateVersion", CallJournal::pathField(path), CallJournal::numberField(a),
                                       CallJournal::numberField(b), CallJournal::kNone));
    return deviceOrBootLoaderAt(path) ? 1 : 0;
}

std::int32_t SimulatedPorthaven::checkRom(const char16_t *pathIn, std::int32_t length, std::uint32_t checkValue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    // Journaled low byte first.
    const std::uint8_t value[4] = {std::uint8_t(checkValue), std::uint8_t(checkValue >> 8),
                                   std::uint8_t(checkValue >> 16), std::uint8_t(checkValue >> 24)};
    m_journal.append(CallJournal::line("CheckRom", CallJournal::pathField(path), CallJournal::kNone,
                                       CallJournal::numberField(length), CallJournal::bytesField(value, 4)));
    const VirtualDevice *device = deviceOrBootLoaderAt(path);
    // -1 for an unknown path, otherwise the boot loader's check result.
    return device ? device->bootLoader.check(length) : -1;
}

std::int32_t SimulatedPorthaven::eraseRom(const char16_t *pathIn)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    m_journal.append(CallJournal::line("dcEraseRom", CallJournal::pathField(path), CallJournal::kNone,
                                       CallJournal::kNone, CallJournal::kNone));
    VirtualDevice *device = deviceOrBootLoaderAt(path);
    if (device && device->bootLoader.isActive() && device->bootLoader.faults.eraseNeverReturns) {
        // A library stuck inside a device call: the caller's thread is lost,
        // the other callers (on other devices) go on.
        lock.unlock();
        for (;;)
            ::pause();
    }
    // An unknown path returns 1 without erasing anything.
    return device ? device->bootLoader.erase() : 1;
}

std::int32_t SimulatedPorthaven::writeRom(const char16_t *pathIn, const std::uint8_t *block,
                                          std::int32_t length, std::int32_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    const bool valid = isBlockLength(length) && block;
    m_journal.append(CallJournal::line("dcWriteRom", CallJournal::pathField(path), CallJournal::numberField(offset),
                                       CallJournal::numberField(length),
                                       valid ? CallJournal::bytesField(block, length) : CallJournal::kNone));
    VirtualDevice *device = valid ? deviceOrBootLoaderAt(path) : nullptr;
    // offset is passed on as given; 0 for a bad block or an unknown path.
    return device ? device->bootLoader.write(QByteArray(reinterpret_cast<const char *>(block), length), offset) : 0;
}

std::int32_t SimulatedPorthaven::finishUpdateRom(const char16_t *pathIn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    const QString path = pathOf(pathIn);
    m_journal.append(CallJournal::line("FinishUpdateRom", CallJournal::pathField(path), CallJournal::kNone,
                                       CallJournal::kNone, CallJournal::kNone));
    VirtualDevice *device = deviceOrBootLoaderAt(path);
    if (!device)
        return 0;
    // Leaves the boot loader whatever its state and returns 1 whenever a device is found.
    device->bootLoader.leave();
    return 1;
}

std::int32_t SimulatedPorthaven::unused(const char *entryPoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    // Only the entry point's name is journaled; the call always returns 0.
    m_journal.append(CallJournal::line(entryPoint, CallJournal::kNone, CallJournal::kNone, CallJournal::kNone,
                                       CallJournal::kNone));
    return 0;
}

std::int32_t SimulatedPorthaven::registerDeviceNotice(porthaven::DeviceNoticeCallback_t callback, void *context)
{
    // Not under m_mutex: setCallback lists paths, which takes that mutex.
    return m_notifier.setCallback(callback, context);
}

std::int32_t SimulatedPorthaven::deviceFileProblem(char *text, std::int32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    if (text && size > 0) {
        // Copies at most size-1 bytes plus a NUL but returns the full length: a 40-byte message
        // with size 16 copies 15 and returns 40.
        const std::int32_t copied = std::min<std::int32_t>(m_problem.size(), size - 1);
        std::memcpy(text, m_problem.constData(), size_t(copied));
        text[copied] = '\0';
    }
    return m_problem.size();
}

QStringList SimulatedPorthaven::listedPaths()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevices();
    QStringList paths;
    // In description order, duplicates kept.
    for (const VirtualDevice &device : qAsConst(m_devices))
        paths << device.path;
    return paths;
}

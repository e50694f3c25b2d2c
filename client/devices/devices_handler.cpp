/*
 * Binds the device-access library by name and exposes its entry points as methods. load resolves
 * each name in kEntryPointNames into m_entry at the same position. Each method fetches its pointer
 * through fn with an Entry index and passes paths as NUL-terminated UTF-16. When an entry point is
 * missing, the method returns false, 0 or an all-zero block instead of calling it. The ROM and
 * property methods ignore their leading QString and int arguments.
 */
#include "client/devices/devices_handler.h"

#include "platform/NamedLibrary.h"

#include <QDebug>

using namespace porthaven;

namespace {

// Positions in kEntryPointNames.
enum Entry {
    // The order must match kEntryPointNames exactly: DcWriteRom is 18, and kEntryPointNames[18] is
    // "dcWriteRom".
    DcDeviceExist, DcDevices, DeviceData, Reset, DcNotifyDevice, DcReadAddress, DcWriteAddress,
    DcReadProperty, DcWriteProperty, DcWritePropertyForVYS, DcWriteStartTr, DcWriteHFDData,
    DcReadHFDData, BootLoader, UpdateVersion, CheckRom, DcEraseRom, DcNotifyRGBDevice, DcWriteRom,
    OpenVidpid, ColseHandler, FinishUpdateRom, DcWriteDeviceProperty
};

const char16_t *utf16(const QString &text)
{
    // The pointer stays valid only while `text` lives unchanged, so callers pass it straight into
    // the call.
    return reinterpret_cast<const char16_t *>(text.utf16());
}

} // namespace

devices_handler::devices_handler(QThread *, QObject *parent) : QObject(parent)
{
    load(QStringLiteral("Porthaven"));
}

devices_handler::devices_handler(const QString &libraryName, QObject *parent) : QObject(parent)
{
    load(libraryName);
}

devices_handler::~devices_handler()
{
    // The library stays mapped: other instances and threads may still be
    // inside it, and loaded libraries are never unloaded.
}

void devices_handler::load(const QString &libraryName)
{
    QString error;
    // On failure, load returns before resolving any entry point.
    if (!NamedLibrary::load(m_library, libraryName, &error)) {
        qWarning().noquote() << "Porthaven not loaded, device operations will fail:" << error;
        return;
    }
    for (int i = 0; i < kEntryPointCount; ++i)
        m_entry[i] = m_library.resolve(kEntryPointNames[i]);
}

bool devices_handler::isBound(int index) const
{
    return index >= 0 && index < kEntryPointCount && m_entry[index] != nullptr;
}

void devices_handler::fillUsageFilter(std::uint16_t (&filter)[kFilterEntries * 2])
{
    // Only the first two of the 20 (usage, usage page) pairs are set, and the other 18 stay zero.
    std::fill(std::begin(filter), std::end(filter), std::uint16_t(0));
    filter[0] = 1;      // usage
    filter[1] = 0xFFA0; // vendor-defined usage page
    filter[2] = 1;
    filter[3] = 0xFFAA;
}

DeviceTable devices_handler::listDevices() const
{
    DeviceTable table;
    // Without dcDevices the table comes back all zero, which count() reads as no devices.
    if (auto f = fn<dcDevices_t>(DcDevices)) {
        std::uint16_t filter[kFilterEntries * 2];
        fillUsageFilter(filter);
        f(table.data(), filter); // the result is not examined
    }
    return table;
}

bool devices_handler::findBootLoader(char16_t *buffer) const
{
    auto f = fn<dcDeviceExist_t>(DcDeviceExist);
    // `buffer` must hold kBootLoaderPathUnits (250) UTF-16 units. A nonzero result means the boot
    // loader was found.
    return f && f(u"Vid_258a&Pid_ff12", buffer) != 0;
}

bool devices_handler::reset(const QString &path, std::uint8_t mode, std::uint8_t argument) const
{
    auto f = fn<Reset_t>(Reset);
    return f && f(utf16(path), mode, argument) != 0;
}

void devices_handler::enterBootLoader(const QString &, const QString &path, int) const
{
    auto f = fn<Reset_t>(Reset);
    // Resets in mode 1 with argument 0, but only when both Reset and BootLoader resolved.
    // BootLoader itself is never called.
    if (f && m_entry[BootLoader])
        f(utf16(path), 1, 0);
}

bool devices_handler::notify(const QString &path, const std::uint8_t *data, int count) const
{
    auto f = fn<dcNotifyDevice_t>(DcNotifyDevice);
    if (!f)
        return false;
    // Returns true whenever the entry point exists, whatever the library returns.
    f(utf16(path), data, count);
    return true;
}

bool devices_handler::updateVersion(const QString &, const QString &path) const
{
    auto f = fn<UpdateVersion_t>(UpdateVersion);
    // The arguments 2 and 17 are fixed, and a nonzero result counts as success.
    return f && f(utf16(path), 2, 17) != 0;
}

bool devices_handler::eraseRom(const QString &, const QString &path, int) const
{
    auto f = fn<dcEraseRom_t>(DcEraseRom);
    // Here success is a result of 0, the opposite of the reset, property and version calls.
    return f && f(utf16(path)) == 0;
}

int devices_handler::writeRomBlock(const QString &, const QString &path, int, IoBlock &block,
                                   int length, int offset) const
{
    auto f = fn<dcWriteRom_t>(DcWriteRom);
    // Returns the library's result unchanged, or 0 when the entry point is missing.
    return f ? f(utf16(path), block.data(), length, offset) : 0;
}

int devices_handler::checkRom(const QString &, const QString &path, int, int length,
                              std::uint32_t checkValue) const
{
    auto f = fn<CheckRom_t>(CheckRom);
    return f ? f(utf16(path), length, checkValue) : 0;
}

void devices_handler::finishUpdateRom(const QString &, const QString &path, int) const
{
    if (auto f = fn<FinishUpdateRom_t>(FinishUpdateRom))
        f(utf16(path)); // the result is not examined
}

namespace {
bool writeBlock(dcWriteProperty_t f, const QString &path, IoBlock &block, int length, int index)
{
    // `index` is narrowed to 8 bits, so index 256 reaches the library as 0. A nonzero result
    // counts as success.
    return f && f(utf16(path), block.data(), std::uint8_t(index), length) != 0;
}

IoBlock readBlock(dcReadProperty_t f, const QString &path, int length, int index)
{
    // The block is zero-filled first, so a missing entry point or a short read leaves zeros in the
    // rest of it.
    IoBlock block{};
    if (f)
        f(utf16(path), block.data(), std::uint8_t(index), length); // the result is not examined
    return block;
}
} // namespace

bool devices_handler::writePropertyBlock(const QString &, const QString &path, int, IoBlock &block,
                                         int length, int index) const
{
    return writeBlock(fn<dcWriteProperty_t>(DcWriteProperty), path, block, length, index);
}

bool devices_handler::writePropertyBlockForVYS(const QString &, const QString &path, int,
                                               IoBlock &block, int length, int index) const
{
    return writeBlock(fn<dcWritePropertyForVYS_t>(DcWritePropertyForVYS), path, block, length, index);
}

bool devices_handler::writeStartTrBlock(const QString &, const QString &path, int, IoBlock &block,
                                        int length, int index) const
{
    return writeBlock(fn<dcWriteStartTr_t>(DcWriteStartTr), path, block, length, index);
}

bool devices_handler::writeHFDBlock(const QString &, const QString &path, int, IoBlock &block,
                                    int length, int index) const
{
    return writeBlock(fn<dcWriteHFDData_t>(DcWriteHFDData), path, block, length, index);
}

IoBlock devices_handler::readPropertyBlock(const QString &, const QString &path, int, int length,
                                           int index) const
{
    return readBlock(fn<dcReadProperty_t>(DcReadProperty), path, length, index);
}

IoBlock devices_handler::readHFDBlock(const QString &, const QString &path, int, int length,
                                      int index) const
{
    return readBlock(fn<dcReadHFDData_t>(DcReadHFDData), path, length, index);
}

#pragma once
#include "client/devices/DeviceTable.h"
#include "client/devices/PorthavenApi.h"

#include <QLibrary>
#include <QObject>
#include <QString>

class QThread;

// The binding of Porthaven, the outside USB device-access library.
//
// Every instance loads the library itself ("Porthaven": libPorthaven.so from
// the executable's folder, then the system's search order) and resolves the
// 23 entry points by name. Construction never fails: a missing library
// leaves every entry point unbound, a library without some names leaves
// just those unbound.
//
// Every wrapper tests its entry point first. When it is unbound nothing is
// called and the wrapper reports its "unbound" value: false, 0, a cleared
// block or a cleared device table (count 0). Device ids and the `spare`
// arguments are accepted for the callers' sake and reach no entry point.
// Paths are passed to Porthaven as NUL-terminated UTF-16. Block wrappers
// take (length, index) and hand Porthaven (index, length); the index is cut
// to 8 bits. The wrappers hold no lock: Porthaven may be entered from
// several threads at once.
class devices_handler : public QObject
{
    Q_OBJECT
public:
    // Loads "Porthaven". The thread argument is accepted and ignored.
    explicit devices_handler(QThread *thread = nullptr, QObject *parent = nullptr);
    // Loads the library named `libraryName` instead (tests, other stand-ins).
    devices_handler(const QString &libraryName, QObject *parent);
    ~devices_handler() override;

    bool isLoaded() const { return m_library.isLoaded(); }
    // Whether entry point `index` (position in porthaven::kEntryPointNames) is bound.
    bool isBound(int index) const;

    // dcDevices on a cleared table with the usage filter list; the result
    // is not examined. Unbound: the cleared table.
    DeviceTable listDevices() const;
    // Builds the 80-byte usage filter list: (1, 0xFFA0), (1, 0xFFAA), then 0.
    static void fillUsageFilter(std::uint16_t (&filter)[porthaven::kFilterEntries * 2]);

    // dcDeviceExist("Vid_258a&Pid_ff12", buffer): true when a boot loader is
    // present and its path was written into `buffer` (250 UTF-16 units).
    bool findBootLoader(char16_t *buffer) const;
    bool reset(const QString &path, std::uint8_t mode, std::uint8_t argument) const;
    // Reset(path, 1, 0), only when BootLoader is resolved too.
    void enterBootLoader(const QString &id, const QString &path, int spare) const;
    // True when dcNotifyDevice was called; its result carries no agreed meaning.
    bool notify(const QString &path, const std::uint8_t *data, int count) const;
    bool updateVersion(const QString &id, const QString &path) const;
    bool eraseRom(const QString &id, const QString &path, int spare) const; // true for result 0
    int writeRomBlock(const QString &id, const QString &path, int spare, IoBlock &block,
                      int length, int offset) const;
    int checkRom(const QString &id, const QString &path, int spare, int length,
                 std::uint32_t checkValue) const;
    void finishUpdateRom(const QString &id, const QString &path, int spare) const;

    bool writePropertyBlock(const QString &id, const QString &path, int spare, IoBlock &block,
                            int length, int index) const;
    bool writePropertyBlockForVYS(const QString &id, const QString &path, int spare,
                                  IoBlock &block, int length, int index) const;
    bool writeStartTrBlock(const QString &id, const QString &path, int spare, IoBlock &block,
                           int length, int index) const;
    bool writeHFDBlock(const QString &id, const QString &path, int spare, IoBlock &block,
                       int length, int index) const;
    // Reads into a cleared block; readers take property bytes from offset 8
    // and HFD bytes from offset 0. Unbound: the cleared block.
    IoBlock readPropertyBlock(const QString &id, const QString &path, int spare, int length,
                              int index) const;
    IoBlock readHFDBlock(const QString &id, const QString &path, int spare, int length,
                         int index) const;

private:
    void load(const QString &libraryName);
    template <typename F> F fn(int index) const { return reinterpret_cast<F>(m_entry[index]); }

    QLibrary m_library;
    QFunctionPointer m_entry[porthaven::kEntryPointCount] = {};
};

#pragma once
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceSettings.h"
#include "client/devices/devices_handler.h"

#include <QString>

#include <cstdint>
#include <memory>

class kb_handler;
class ms_handler;
class hid_session;
class Sleeper;
struct ScanState;

// The command-string I/O layer over Porthaven, the owner of the keyboard and
// receiver library bindings and of a hidapi session, and the device scan.
//
// Devices are named by their device key and looked up, case-sensitively, in
// a fresh snapshot of the device map given to the constructor (the main
// window's) on every call. Operations "with key check" return false (or
// the empty text) and call nothing when the key has no record; the others
// go to Porthaven with the record's path, empty for an unknown key.
//
// Command strings: comma-separated hexadecimal parts (see CommandString);
// lengths are decimal texts. A length below 0 or above 2,048, or one that
// differs from the number of parts, is refused without a call. Reads give
// "0x"-prefixed lower-case bytes joined by ","; a read length below 0 or
// beyond the block (2,048 for transfer reads, 2,040 for property reads) is
// refused without a call (the empty text, or false).
//
// No lock of its own: operations may run on several threads at once; only
// scanDevices must stay on the GUI thread.
class DeviceFunctions : public devices_handler
{
public:
    // Loads Porthaven, creates the kb_handler, ms_handler and hidapi session
    // (owned: they go with this object) and logs hidapi's version. Looks
    // devices up in `deviceMap` (null: an empty map, where no key is found);
    // the libraries, the window, the clock and the scan state come from
    // `settings`.
    explicit DeviceFunctions(std::shared_ptr<const DeviceMap> deviceMap,
                             const DeviceSettings &settings = DeviceSettings());
    // Releases the bindings: a binding that initialised its library
    // uninitialises it. Whoever was handed keyboard() or receiver() (the
    // configuration translators) must be done with them by then.
    ~DeviceFunctions() override;

    kb_handler *keyboard() const { return m_kb.get(); }
    ms_handler *receiver() const { return m_ms.get(); }
    hid_session *hidSession() const { return m_hid.get(); }

    // With key check; dcWriteProperty / dcWritePropertyForVYS / dcWriteHFDData.
    bool writeProperty(const QString &key, const QString &index, const QString &command,
                       const QString &length);
    bool writePropertyForVYS(const QString &key, const QString &index, const QString &command,
                             const QString &length);
    bool writeHFDData(const QString &key, const QString &index, const QString &command,
                      const QString &length);
    // With key check; only the first part of `command` is sent, at offset 0,
    // with the given length (0..2,048) and index: the part count is not
    // compared with the length.
    bool writeStartTr(const QString &key, const QString &index, const QString &command,
                      const QString &length);

    // With key check; `length` bytes from offset 0 of dcReadHFDData's block.
    QString readHFDData(const QString &key, int index, int length);
    // No key check; `length` bytes from offset 8 of dcReadProperty's block.
    QString readProperty(const QString &key, int index, int length);
    // No key check; true when the `length` property bytes are all 0 (also
    // when the read reached no device).
    bool isPropertyEmpty(const QString &key, int index, int length);
    // No key check; writes `length` bytes of 0 with dcWriteProperty.
    bool clearProperty(const QString &key, int index, int length);

    // With key check; Reset(path, 2, 0).
    bool resetDevice(const QString &key);
    // With key check; dcNotifyDevice(path, data, 2).
    bool notifyDevice(const QString &key, const std::uint8_t *data);

    // Pauses 1,000 ms, then turns Porthaven's device table into device
    // records (DeviceScanner), bringing up the keyboard and receiver
    // libraries for their interfaces. Returns the scan map by copy; empty
    // when nothing is listed or Porthaven is missing. GUI thread only.
    DeviceRecords scanDevices();
    static constexpr int kScanPause = 1000;

private:
    QString devicePath(const QString &key, bool *found) const;
    using BlockWriter = bool (devices_handler::*)(const QString &, const QString &, int, IoBlock &,
                                                  int, int) const;
    bool writeCommand(BlockWriter writer, const QString &key, const QString &index,
                      const QString &command, const QString &length);

    std::shared_ptr<const DeviceMap> m_deviceMap;
    std::unique_ptr<kb_handler> m_kb;
    std::unique_ptr<ms_handler> m_ms;
    std::unique_ptr<hid_session> m_hid;
    Sleeper *m_sleeper;
    ScanState *m_scanState;
};

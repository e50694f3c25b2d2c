#pragma once
#include "sim/porthaven/CallJournal.h"
#include "sim/porthaven/DeviceNotifier.h"
#include "sim/porthaven/VirtualDevice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <mutex>

// The state behind the simulated library's entry points: the virtual devices
// and the call journal. One instance per process (`instance`); every call
// takes its one lock, so calls from several threads run one at a time and
// their journal lines never interleave.
//
// Before each call the device set is brought up to date: the file named by
// PORTHAVEN_SIM_DEVICES is read again when the variable's value or the
// file's modification time or size changed; while the variable is unset or
// empty the demo set is used. Reading a set anew starts every device with
// the memories its description gives. A refused file is named with its
// fault on standard error once, and no devices are listed until it changes.
//
// Paths are compared exactly (case-sensitive) with the devices' paths.
// Results follow README.md; no call writes outside the buffer sizes that
// the binding's contract gives, and a null pointer is treated as a failed
// call, never followed.
class SimulatedPorthaven
{
public:
    static SimulatedPorthaven &instance();

    std::int32_t deviceExist(const char16_t *hardwareId, char16_t *pathOut);
    std::int32_t listDevices(std::uint8_t *table, const std::uint16_t *filter);
    std::int32_t reset(const char16_t *path, std::uint8_t mode, std::uint8_t argument);
    std::int32_t notifyDevice(const char16_t *path, const std::uint8_t *data, std::int32_t count);

    // Property memory (dcWriteProperty, dcWritePropertyForVYS, dcWriteStartTr
    // write it; dcReadProperty reads it to offset 8 of the block).
    std::int32_t writeProperty(const char *entryPoint, const char16_t *path, const std::uint8_t *block,
                               std::uint8_t index, std::int32_t length);
    std::int32_t readProperty(const char16_t *path, std::uint8_t *block, std::uint8_t index,
                              std::int32_t length);
    // Transfer memory (dcWriteHFDData, dcReadHFDData; read data at offset 0).
    std::int32_t writeTransfer(const char16_t *path, const std::uint8_t *block, std::uint8_t index,
                               std::int32_t length);
    std::int32_t readTransfer(const char16_t *path, std::uint8_t *block, std::uint8_t index,
                              std::int32_t length);

    std::int32_t updateVersion(const char16_t *path, std::int32_t a, std::int32_t b);
    std::int32_t checkRom(const char16_t *path, std::int32_t length, std::uint32_t checkValue);
    std::int32_t eraseRom(const char16_t *path);
    std::int32_t writeRom(const char16_t *path, const std::uint8_t *block, std::int32_t length,
                          std::int32_t offset);
    std::int32_t finishUpdateRom(const char16_t *path);

    // The entry points whose arguments nothing fixes: journalled, result 0.
    std::int32_t unused(const char *entryPoint);

    // dcRegisterDeviceNotice: arrival and removal notices whenever the
    // description file changes (DeviceNotifier). Not journalled: it
    // concerns the host, not a device.
    std::int32_t registerDeviceNotice(porthaven::DeviceNoticeCallback_t callback, void *context);
    // dcDeviceFileProblem: why the description file was refused, as the
    // message on standard error gives it after "porthaven-sim: ".
    std::int32_t deviceFileProblem(char *text, std::int32_t size);

private:
    SimulatedPorthaven() = default;

    void refreshDevices();
    VirtualDevice *deviceAt(const QString &path);
    // The device that `path` names either by its own path or, for the
    // calls that reach a boot loader, by its boot loader path.
    VirtualDevice *deviceOrBootLoaderAt(const QString &path);
    // Reads into one of the two memories; `offset` is where the data goes.
    std::int32_t read(const char *entryPoint, QMap<std::uint8_t, QByteArray> VirtualDevice::*memory,
                      int offset, const char16_t *path, std::uint8_t *block, std::uint8_t index,
                      std::int32_t length);
    std::int32_t write(const char *entryPoint, QMap<std::uint8_t, QByteArray> VirtualDevice::*memory,
                       const char16_t *path, const std::uint8_t *block, std::uint8_t index,
                       std::int32_t length);

    // The paths of the devices listed now (reading the description anew
    // when it changed), for the notices.
    QStringList listedPaths();

    std::mutex m_mutex;
    CallJournal m_journal;
    QVector<VirtualDevice> m_devices;
    int m_tableCount = 0;     // the entry count dcDevices writes
    bool m_listFails = false; // dcDevices writes nothing and returns -1
    QByteArray m_problem;     // why the description was refused; empty when taken
    QByteArray m_source; // what the current device set was read from
    bool m_sourceRead = false;
    DeviceNotifier m_notifier{[] { return qgetenv("PORTHAVEN_SIM_DEVICES"); },
                              [this] { return listedPaths(); }};
};

#pragma once
// A configuration handler for the translators that write through the
// device libraries: its keyboard and receiver bindings load the recording
// stand-ins (KeyvarnProbe, RavelinkProbe), its pauses are recorded, the
// three Driver documents are loaded and the device map lists the receiver
// and the keyboard. Tests read what reached the libraries from the probes'
// state blocks.
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceKeys.h"
#include "client/devices/DeviceMap.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "tests/devices/DeviceTestSupport.h"

#include <QJsonObject>

#include <cstring>
#include <memory>

class ProbeHandler
{
public:
    ProbeHandler()
    {
        DeviceRecords records;
        records.insert(DeviceKeys::kReceiver, QJsonObject{{"DevicePath", "/dev/sim/receiver"}});
        records.insert(DeviceKeys::kKeyboard, QJsonObject{{"DevicePath", "/dev/sim/keyboard"}});
        devices->replace(records);
        device_data_handler::Settings settings;
        settings.sleeper = &sleeper;
        settings.keyboard = &keyboard;
        settings.receiver = &receiver;
        handler = std::make_unique<device_data_handler>(nullptr, devices, std::move(settings));
        for (const char *version : {"D2.0", "D3.0", "D4.0"})
            handler->loadDriver(QStringLiteral(":/drive/") + QLatin1String(version));
    }

    // Binds both stand-ins; false when either cannot be loaded.
    bool bind()
    {
        if (!keyboard.bindLibrary() || !receiver.bindLibrary())
            return false;
        kb = keyvarnProbe();
        ms = probeState<RavelinkProbeState, RavelinkProbeState_t>("RavelinkProbe");
        return kb && ms;
    }

    // Forgets every call recorded so far.
    void reset()
    {
        std::memset(kb, 0, sizeof *kb);
        kb->initResult = 1;
        kb->setMacroResult = 1;
        kb->newKeyActionResult = 2;
        std::memset(ms, 0, sizeof *ms);
        ms->initResult = 1;
        ms->setConfigResult = -1;
        sleeper.pauses.clear();
    }

    RecordingSleeper sleeper;
    kb_handler keyboard{probeLibraries(&sleeper)};
    ms_handler receiver{probeLibraries(&sleeper)};
    std::shared_ptr<DeviceMap> devices = std::make_shared<DeviceMap>();
    std::unique_ptr<device_data_handler> handler;
    KeyvarnProbeState *kb = nullptr;
    RavelinkProbeState *ms = nullptr;
};

// Configuration document bytes for comparisons.
inline QByteArray recordBytes(const ravelink::MouseConfig &config)
{
    return QByteArray(reinterpret_cast<const char *>(&config), int(sizeof config));
}

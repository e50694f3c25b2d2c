#pragma once
// Fixtures shared by the device tests: the shared test helpers (simulated
// Porthaven, interface paths, clocks) and the recording stand-ins of the
// two device libraries built next to the tests.

#include "client/devices/DeviceSettings.h"
#include "tests/devices/probes/ProbeState.h"
#include "tests/support/HidPaths.h"
#include "tests/support/SimPorthaven.h"
#include "tests/support/Sleepers.h"

#include <QCoreApplication>
#include <QLibrary>

// The state block of a stand-in library built next to the tests. The
// library stays loaded (QLibrary's destructor does not unload it).
template <typename State, typename Getter> State *probeState(const char *baseName)
{
    QLibrary library(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                     + QLatin1String(baseName));
    if (!library.load())
        return nullptr;
    auto get = reinterpret_cast<Getter>(library.resolve("probe_state"));
    return get ? get() : nullptr;
}

inline KeyvarnProbeState *keyvarnProbe()
{
    return probeState<KeyvarnProbeState, KeyvarnProbeState_t>("KeyvarnProbe");
}

// Device settings that bind the recording stand-ins instead of Keyvarn and
// Ravelink, pausing on `sleeper`.
inline DeviceSettings probeLibraries(Sleeper *sleeper = nullptr)
{
    DeviceSettings settings;
    settings.keyvarn = QStringLiteral("KeyvarnProbe");
    settings.ravelink = QStringLiteral("RavelinkProbe");
    settings.sleeper = sleeper;
    return settings;
}

/*
 * Returns the simulated backend when the variable holds any non-empty text. Unset or empty gives a
 * hidraw backend.
 */
#include "libs/devlib_common/HidBackendChoice.h"

#include "libs/devlib_common/hid/HidrawBackend.h"
#include "sim/hid/SimulatedHidBackend.h"

#include <cstdlib>

namespace devlib {

std::unique_ptr<HidBackend> HidBackendChoice::fromEnvironment()
{
    const char *simulated = std::getenv(kSimulationVariable);
    if (simulated && *simulated)
        return hidsim::SimulatedHidBackend::fromEnvironment();
    return std::make_unique<HidrawBackend>();
}

} // namespace devlib

#pragma once
#include "libs/devlib_common/hid/HidBackend.h"

#include <memory>

namespace devlib {

// Which HID backend a device library uses, decided once when it loads:
// the simulated devices while TAVRO_HID_SIM is set and not empty (see
// sim/hid/README.md), else the hidraw nodes of the system.
class HidBackendChoice
{
public:
    static constexpr const char *kSimulationVariable = "TAVRO_HID_SIM";

    static std::unique_ptr<HidBackend> fromEnvironment();
};

} // namespace devlib

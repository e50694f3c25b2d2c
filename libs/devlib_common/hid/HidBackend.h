#pragma once
#include "libs/devlib_common/hid/HidDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace devlib {

// One HID interface as enumeration finds it. The path text contains
// "VID_xxxx&PID_xxxx" (upper-case hex), then "&MI_xx" for the USB
// interface number when known and "&COLxx" when the interface's node
// carries more than one top-level collection, as Windows names them.
struct HidInterfaceInfo
{
    std::string path;
    HidCaps caps;
};

// Where HID interfaces come from: Linux hidraw nodes or simulated devices
// (HidBackendChoice picks one at run time). Thread-safe.
class HidBackend
{
public:
    virtual ~HidBackend() = default;

    // The interfaces present now, in enumeration order.
    virtual std::vector<HidInterfaceInfo> enumerate() = 0;
    // Opens an interface that `enumerate` listed; null when it cannot be
    // opened (*error then holds the code).
    virtual std::shared_ptr<HidDevice> open(const HidInterfaceInfo &info, int *error) = 0;
};

} // namespace devlib

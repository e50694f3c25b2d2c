#pragma once
#include "libs/devlib_common/hid/HidBackend.h"
#include "libs/devlib_common/hid/ReportDescriptor.h"

#include <string>

namespace devlib {

// HID interfaces of Linux hidraw nodes.
//
// Enumeration reads the class folder (normally /sys/class/hidraw): for each
// "hidrawN", in the order of N, its device's "uevent" (HID_ID gives bus,
// vendor and product; HID_PHYS ending "/inputN" the USB interface number)
// and "report_descriptor". Every top-level collection of the descriptor is
// one interface, named "<node>#VID_xxxx&PID_xxxx[&MI_xx][&COLxx]" with the
// node "<device folder>/hidrawN" (normally /dev). Nodes whose files cannot
// be read, or whose descriptor holds no collection, are left out.
//
// Opening opens the node read-write (the udev rules give the logged-in
// user access); the interface's input reads return only the reports of its
// own collection.
class HidrawBackend : public HidBackend
{
public:
    explicit HidrawBackend(std::string classFolder = "/sys/class/hidraw", std::string deviceFolder = "/dev");

    std::vector<HidInterfaceInfo> enumerate() override;
    std::shared_ptr<HidDevice> open(const HidInterfaceInfo &info, int *error) override;

    // An interface as enumeration makes it, with what opening it needs.
    struct Node
    {
        HidInterfaceInfo info;
        std::string devicePath;
        std::vector<std::uint8_t> inputReportIds;
        bool usesReportIds = false;
    };
    std::vector<Node> nodes() const;

private:
    std::string m_classFolder;
    std::string m_deviceFolder;
};

} // namespace devlib

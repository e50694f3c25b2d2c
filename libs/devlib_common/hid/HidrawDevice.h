#pragma once
#include "libs/devlib_common/hid/HidDevice.h"

#include <vector>

namespace devlib {

// One opened hidraw node, seen as one of its top-level collections.
// Feature reports go through HIDIOCSFEATURE/HIDIOCGFEATURE; input reads
// wait in poll() on the node and the caller's wake event, and drop the
// reports of the node's other collections. A node without report ids
// gets the 0 id byte in front of each input report, as Windows gives it.
// ENODEV and ESHUTDOWN (a device unplugged during a transfer), and a node
// that reports a hang-up, are kNotConnected.
class HidrawDevice : public HidDevice
{
public:
    // Takes ownership of `fd`.
    HidrawDevice(int fd, const HidCaps &caps, std::vector<std::uint8_t> inputReportIds, bool usesReportIds);
    ~HidrawDevice() override;

    int handleId() const override { return m_fd; }
    const HidCaps &caps() const override { return m_caps; }
    int setFeature(const std::uint8_t *report, std::size_t length) override;
    int getFeature(std::uint8_t *report, std::size_t length, std::size_t *received) override;
    int readInput(std::uint8_t *report, std::size_t length, std::size_t *received,
                  const WakeEvent &wake) override;

    static int mapError(int error);

private:
    bool ownsReport(std::uint8_t id) const;

    int m_fd;
    HidCaps m_caps;
    std::vector<std::uint8_t> m_inputReportIds;
    bool m_usesReportIds;
};

} // namespace devlib

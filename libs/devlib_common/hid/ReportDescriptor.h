#pragma once
#include "libs/devlib_common/hid/HidDevice.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devlib {

// One top-level collection of a report descriptor with its capabilities
// and the ids of its input reports (to tell its reports from those of the
// node's other collections).
struct HidCollection
{
    HidCaps caps;
    std::vector<std::uint8_t> inputReportIds;
};

// A HID report descriptor read into its top-level collections.
//
// Each collection at the outermost level is one interface, as Windows
// makes one per top-level collection; its usage page and usage are those
// of the collection item, and its report lengths are counted per report id
// (HidCaps). Items outside any collection are not counted. Parsing stops
// at a truncated item or after 4,096 bytes, keeping what was read so far;
// Push/Pop deeper than 16 levels and unknown items are ignored.
class ReportDescriptor
{
public:
    static constexpr std::size_t kMaxLength = 4096;

    explicit ReportDescriptor(const std::uint8_t *bytes, std::size_t length);

    const std::vector<HidCollection> &collections() const { return m_collections; }
    // Whether any Report ID item appears: reports then start with their id;
    // otherwise the id byte is 0 and the device never sends it.
    bool usesReportIds() const { return m_reportIds; }
    // False when the descriptor ended inside an item or a collection.
    bool complete() const { return m_complete; }

private:
    std::vector<HidCollection> m_collections;
    bool m_reportIds = false;
    bool m_complete = true;
};

} // namespace devlib

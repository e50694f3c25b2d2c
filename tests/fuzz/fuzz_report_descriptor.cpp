// HID report descriptors as hidraw hands them to the device libraries: the
// collections' report lengths stay within 0..0x7FFFFFFF (0 exactly when a
// collection has no report of that kind), input report ids are listed once
// each in order, bytes beyond the 4,096 read never count, and reading is
// the same every time.
#include "libs/devlib_common/hid/ReportDescriptor.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>

namespace {

bool sameCollections(const devlib::ReportDescriptor &a, const devlib::ReportDescriptor &b)
{
    if (a.collections().size() != b.collections().size() || a.usesReportIds() != b.usesReportIds()
        || a.complete() != b.complete())
        return false;
    for (std::size_t i = 0; i < a.collections().size(); ++i) {
        if (!(a.collections()[i].caps == b.collections()[i].caps)
            || a.collections()[i].inputReportIds != b.collections()[i].inputReportIds)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const devlib::ReportDescriptor descriptor(data, size);
    for (const devlib::HidCollection &c : descriptor.collections()) {
        for (int length : {c.caps.inputLength, c.caps.outputLength, c.caps.featureLength})
            FUZZ_CHECK(length >= 0 && length <= 0x7FFFFFFF);
        FUZZ_CHECK((c.caps.inputLength == 0) == c.inputReportIds.empty());
        FUZZ_CHECK(std::adjacent_find(c.inputReportIds.begin(), c.inputReportIds.end(),
                                      [](std::uint8_t x, std::uint8_t y) { return x >= y; })
                   == c.inputReportIds.end());
        if (!descriptor.usesReportIds())
            FUZZ_CHECK(c.inputReportIds.empty() || c.inputReportIds == std::vector<std::uint8_t>{0});
    }
    FUZZ_CHECK(sameCollections(descriptor, devlib::ReportDescriptor(data, size)));
    if (size > devlib::ReportDescriptor::kMaxLength)
        FUZZ_CHECK(sameCollections(descriptor,
                                   devlib::ReportDescriptor(data, devlib::ReportDescriptor::kMaxLength)));
    return 0;
}

/*
 * Searches the backend's interfaces for a device's vendor collection. find hands each enumerated
 * interface to openInterface, which filters by path text, opens the interface, checks usage page
 * and usage, and then runs the caller's test. find returns the first interface that passes.
 * Optional tracing writes each of these steps to the debugger output.
 */
#include "libs/devlib_common/HidFinder.h"

#include <algorithm>
#include <cctype>

namespace devlib {

namespace {
constexpr std::uint16_t kVendorPage = 0xFF00;
constexpr std::uint16_t kVendorUsage = 1;
// The access, share mode and flags that the keyboard's trace has always
// named; hidraw nodes are simply opened read-write.
constexpr unsigned kTraceAccess = 0;
constexpr unsigned kTraceShare = 3;
constexpr unsigned kTraceFlags = 0x40000000;
} // namespace

bool HidFinder::containsIgnoringCase(const std::string &text, const std::string &needle)
{
    const auto equal = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    // Letters are folded byte by byte with tolower. An empty needle matches any non-empty text.
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), equal) != text.end();
}

std::shared_ptr<HidDevice> HidFinder::find(const char *vidPid, const InterfaceTest &test, bool trace) const
{
    for (const HidInterfaceInfo &info : m_backend.enumerate()) {
        if (auto device = openInterface(info, vidPid, test, trace))
            return device;
    }
    return nullptr;
}

std::shared_ptr<HidDevice> HidFinder::openInterface(const HidInterfaceInfo &info, const char *vidPid,
                                                    const InterfaceTest &test, bool trace) const
{
    if (trace)
        m_log.debugRaw(info.path); // the path alone, as the keyboard library has always traced it
    // The path filter runs before open, so interfaces of other devices are never opened.
    if (vidPid && *vidPid && !containsIgnoringCase(info.path, vidPid))
        return nullptr;
    int error = 0;
    std::shared_ptr<HidDevice> device = m_backend.open(info, &error);
    if (trace) {
        // A failed open is traced with the handle 0xFFFFFFFF.
        m_log.debugPrint("0x%x = CreateFile:(%s, dwDesiredAccess=0x%x, dwShareMode=0x%x, 0, OPEN_EXISTING, 0x%x, 0)",
                         device ? unsigned(device->handleId()) : 0xFFFFFFFFu, info.path.c_str(), kTraceAccess,
                         kTraceShare, kTraceFlags);
        if (!device)
            m_log.debugPrint("    Create File Error: %d!\n", error);
    }
    if (!device)
        return nullptr;
    const HidCaps &caps = device->caps();
    if (trace)
        m_log.debugPrint("    UsagePage=0x%x, Usage=0x%x, InputLength=%d, OutputLength=%d, FeatureLength=%d",
                         caps.usagePage, caps.usage, caps.inputLength, caps.outputLength, caps.featureLength);
    // An interface that opened but has the wrong usage page or usage is released on return, and
    // the search moves on.
    if (caps.usagePage != kVendorPage || caps.usage != kVendorUsage)
        return nullptr;
    // A test that answers 0 rejects an interface that otherwise qualified.
    if (test && test(*device, caps.inputLength, caps.outputLength, caps.featureLength) == 0)
        return nullptr;
    return device;
}

} // namespace devlib

#pragma once
#include "libs/devlib_common/DebugLog.h"
#include "libs/devlib_common/hid/HidBackend.h"

#include <functional>
#include <memory>

namespace devlib {

// Opens one vendor interface of a device (FindHIDDevice).
//
// Walks the backend's interfaces in enumeration order and returns the
// first one whose path contains `vidPid` (ignoring letter case; null or
// empty: any path), that opens, whose usage page is 0xFF00 and usage 1, and
// that `test` accepts (no test: any). Null when none qualifies. With
// `trace`, the path of every interface (bare), its open and its
// capabilities (with the debugger prefix) go to the debugger output in the
// texts the keyboard library has always written. Keeps no state; any
// thread.
class HidFinder
{
public:
    // An interface test: (device, input, output and feature report length)
    // -> non-zero to accept.
    using InterfaceTest = std::function<int(HidDevice &, int, int, int)>;

    HidFinder(HidBackend &backend, DebugLog &log) : m_backend(backend), m_log(log) {}

    std::shared_ptr<HidDevice> find(const char *vidPid, const InterfaceTest &test, bool trace) const;

    // Case-insensitive search of `needle` in `text`.
    static bool containsIgnoringCase(const std::string &text, const std::string &needle);

private:
    std::shared_ptr<HidDevice> openInterface(const HidInterfaceInfo &info, const char *vidPid,
                                             const InterfaceTest &test, bool trace) const;

    HidBackend &m_backend;
    DebugLog &m_log;
};

} // namespace devlib

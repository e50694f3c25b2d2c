#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace devlib {

class WakeEvent;

// The capabilities of one HID interface (one top-level collection) as
// Windows counts them: each report length is that of the longest report
// of its kind in the collection plus the report-id byte, 0 when the
// collection has no report of that kind.
struct HidCaps
{
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    int inputLength = 0;
    int outputLength = 0;
    int featureLength = 0;

    bool operator==(const HidCaps &o) const
    {
        return usagePage == o.usagePage && usage == o.usage && inputLength == o.inputLength
               && outputLength == o.outputLength && featureLength == o.featureLength;
    }
};

// Error codes of the HID layer are errno values. These carry a meaning of
// their own for the device libraries.
namespace hid_error {
constexpr int kNotConnected = ENODEV; // the device is gone
constexpr int kNotOpen = EBADF;       // no handle for the interface
constexpr int kShort = EIO;           // fewer bytes than the report needs
constexpr int kWrongReport = EBADMSG; // a reply of another report id or echo
constexpr int kWoken = ECANCELED;     // a blocked read was woken
} // namespace hid_error

// One opened HID interface. Reports are passed with the report id first
// (0 for a device without report ids), as the library protocols give them.
//
// Thread-safe: one thread may block in readInput while others send and
// read feature reports. The interface is closed when its last owner lets
// go of it, so no thread can use a closed handle.
class HidDevice
{
public:
    virtual ~HidDevice() = default;

    // A number naming the handle in logs.
    virtual int handleId() const = 0;
    virtual const HidCaps &caps() const = 0;

    // Sends feature report report[0]. 0, or an error code (a transfer of
    // fewer bytes is kShort).
    virtual int setFeature(const std::uint8_t *report, std::size_t length) = 0;
    // Reads feature report report[0] into `report` (at most `length` bytes,
    // report id first); *received is the byte count. 0, or an error code.
    virtual int getFeature(std::uint8_t *report, std::size_t length, std::size_t *received) = 0;
    // Blocks until an input report of this interface arrives (0, with
    // *received set), `wake` is signalled (kWoken; the event is left
    // signalled) or the read fails (an error code; kNotConnected once the
    // device is gone).
    virtual int readInput(std::uint8_t *report, std::size_t length, std::size_t *received,
                          const WakeEvent &wake) = 0;
};

} // namespace devlib

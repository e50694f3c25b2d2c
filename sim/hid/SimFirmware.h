#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hidsim {

using Bytes = std::vector<std::uint8_t>;

// One USB interface of a simulated device: its number and its report
// descriptor (which gives its collections and their report lengths).
struct SimInterface
{
    int number;
    Bytes descriptor;
};

// An input report that the firmware sends on one of its interfaces.
struct SimInput
{
    int interfaceNumber;
    Bytes report; // report id first
};

// The firmware model of one simulated device: what it answers to the
// reports written to it and read from it. The backend calls it under its
// lock, one call at a time; tests reach its state the same way
// (SimulatedHidBackend::inspect).
class SimFirmware
{
public:
    virtual ~SimFirmware() = default;

    virtual std::string name() const = 0;
    virtual std::uint16_t vendorId() const = 0;
    virtual std::uint16_t productId() const = 0;
    virtual std::vector<SimInterface> interfaces() const = 0;

    // A feature report written to interface `interfaceNumber`, report id
    // first. 0, or an errno value (EPIPE: the device refuses the report).
    // Input reports the write causes go to `inputs`.
    virtual int setFeature(int interfaceNumber, const Bytes &report, std::vector<SimInput> &inputs) = 0;
    // A feature report read: `report` comes with its size and id set;
    // the firmware fills it. 0, or an errno value.
    virtual int getFeature(int interfaceNumber, Bytes &report) = 0;
};

} // namespace hidsim

#pragma once
#include "sim/hid/SimFirmware.h"

#include <array>

namespace hidsim {

// The 2.4 GHz receiver with its mouse, as the receiver library speaks to it.
//
// Interface 0: the mouse (report 1) and consumer keys (report 3); it takes
// no feature reports. Interface 1, three vendor collections (usage page
// 0xFF00, usage 1): command (feature report 5, 8 bytes), data (feature
// report 8, 520 bytes) and notify (input report 7, 8 bytes).
//
// Commands [5, c0..c4, 0, 0]; the reply read as feature report 5 is
// [5, r0..r4, 0, 0]:
//   01  the device code (psd) in r0..r3
//   80  link state: 1, 1 when online, else 0, 0
//   90  battery: state byte (0x10 charging, 0x11 not), level
//   11/21/31  selects profile 1/2/3 for the next data read
//   other commands: zeros.
// Data read (feature report 8): [8, last command, 0 x 6, the selected
// profile's 500 bytes of general data, 0 x 12]; zeros after the data
// when no profile is selected.
// Data writes [8, packet of 518, 0]:
//   11/21/31, 0, n  the first n (at most 500) bytes of general data from packet byte 7;
//                   then the notify report [7, 0x02, profile, 0, data byte 3, data byte 2, 0, 0]
//   12, 0, 80       key matrix: 80 bytes from packet byte 7 (stored only with 0xA5 at packet byte 87)
//   30, 02, .., id  macro buffer id 1..10: 510 bytes from packet byte 8
// Other packets are taken and ignored. A report of another id or too
// short for its kind is refused with EPIPE.
class ReceiverFirmware : public SimFirmware
{
public:
    static constexpr std::uint16_t kVendor = 0x258A;
    static constexpr std::uint16_t kProductA = 0x002E;
    static constexpr std::uint16_t kProductB = 0x002F;
    static constexpr int kGeneralDataSize = 500;
    static constexpr int kMacroSize = 510;

    explicit ReceiverFirmware(std::uint16_t productId = kProductA, std::string name = "receiver");

    std::string name() const override { return m_name; }
    std::uint16_t vendorId() const override { return kVendor; }
    std::uint16_t productId() const override { return m_productId; }
    std::vector<SimInterface> interfaces() const override;
    int setFeature(int interfaceNumber, const Bytes &report, std::vector<SimInput> &inputs) override;
    int getFeature(int interfaceNumber, Bytes &report) override;

    // The device's state; tests read and change it through the backend.
    std::array<std::uint8_t, 4> psd{{0x35, 0x33, 0x30, 0x50}};
    bool online = true;
    std::uint8_t batteryState = 0x11;
    std::uint8_t batteryLevel = 80;
    std::array<std::array<std::uint8_t, kGeneralDataSize>, 3> generalData{};
    std::array<std::uint8_t, 80> keyMatrix{};
    std::array<std::array<std::uint8_t, kMacroSize>, 10> macros{};
    bool notifyOnWrite = true;

    static Bytes vendorDescriptor();
    static Bytes mouseDescriptor();

private:
    int command(const Bytes &report);
    int dataWrite(const Bytes &report, std::vector<SimInput> &inputs);
    void reply(Bytes &report) const;
    void dataRead(Bytes &report) const;

    std::uint16_t m_productId;
    std::string m_name;
    std::array<std::uint8_t, 5> m_command{};
};

} // namespace hidsim

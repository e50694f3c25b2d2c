#pragma once
#include "sim/hid/SimFirmware.h"

#include <array>

namespace hidsim {

// The keyboard, as the keyboard library speaks to it.
//
// Interface 0: a boot keyboard (input 8 bytes, LED output 1 byte, no
// report ids). Interface 1, two vendor collections (usage page 0xFF00,
// usage 1): command (feature report 5 of 5 bytes; the library writes 7 or
// 9, which the keyboard takes) and data (feature report 6, 1,032 bytes).
//
// Memory areas by (op, address): profile (03, B6, 136 bytes), LED colour
// table (08, B8, 420), LED matrix (09, BC and 09, C0, 1,024 each), key
// matrix (04, D4, 1,024), macro memory (05, DC / E0 / E4 / E8, 1,024 each,
// write only).
// Command [5, op | 0x80, address, ...] asks for an area; the next data
// read answers [6, op | 0x80, address, 0 x 5, the area, 0...] (an area
// that cannot be read, or no request: all 0). Command [5, 0x01, 4 bytes]
// stores the password. Data write [6, op, address, 0, flag, 0, 0, 0,
// content...] stores the content into the area, never past its end.
class KeyboardFirmware : public SimFirmware
{
public:
    static constexpr std::uint16_t kVendor = 0x05AC;
    static constexpr std::uint16_t kProduct = 0x024F;

    explicit KeyboardFirmware(std::string name = "keyboard");

    std::string name() const override { return m_name; }
    std::uint16_t vendorId() const override { return kVendor; }
    std::uint16_t productId() const override { return kProduct; }
    std::vector<SimInterface> interfaces() const override;
    int setFeature(int interfaceNumber, const Bytes &report, std::vector<SimInput> &inputs) override;
    int getFeature(int interfaceNumber, Bytes &report) override;

    std::array<std::uint8_t, 136> profile{};
    std::array<std::uint8_t, 420> colourTable{};
    std::array<std::uint8_t, 2048> ledMatrix{};
    std::array<std::uint8_t, 1024> keyMatrix{};
    std::array<std::uint8_t, 4096> macros{};
    std::array<std::uint8_t, 4> password{};

    static Bytes vendorDescriptor();
    static Bytes bootKeyboardDescriptor();

private:
    struct Area
    {
        std::uint8_t *bytes = nullptr;
        std::size_t size = 0;
        bool readable = false;
    };
    Area area(int op, int address);

    std::string m_name;
    int m_requestOp = -1;
    int m_requestAddress = -1;
};

} // namespace hidsim

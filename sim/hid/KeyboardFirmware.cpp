/*
 * Simulates the keyboard's vendor interface as a few byte arrays addressed by an (op, address)
 * pair. A write of report 5 either stores a read request or the password, and a write of report 6
 * copies its content into the named area. A read of report 6 answers from the area of the last
 * request, which stays in force for later reads until a new one comes. area() is the one map that
 * both directions use; its readable flag keeps macro memory write-only.
 */
#include "sim/hid/KeyboardFirmware.h"

#include <algorithm>
#include <cerrno>

namespace hidsim {

namespace {
constexpr int kVendorInterface = 1;
constexpr std::uint8_t kCommandReport = 5;
constexpr std::uint8_t kDataReport = 6;
// The content of a data report therefore starts at report byte 8.
constexpr std::size_t kDataHeader = 8; // report id, op, address, 0, flag, 0, 0, 0
} // namespace

Bytes KeyboardFirmware::vendorDescriptor()
{
    return {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x85, 0x05, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
        0x75, 0x08, 0x95, 0x05, 0xB1, 0x02, 0xC0,              // report 5: 5 feature bytes
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x85, 0x06, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
        0x75, 0x08, 0x96, 0x07, 0x04, 0xB1, 0x02, 0xC0,        // report 6: 1,031 feature bytes
    };
}

Bytes KeyboardFirmware::bootKeyboardDescriptor()
{
    return {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,
        0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
        0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                    // modifiers
        0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                    // reserved
        0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, // LEDs
        0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                    // LED padding
        0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,
        0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,        // six keys
        0xC0,
    };
}

KeyboardFirmware::KeyboardFirmware(std::string name) : m_name(std::move(name)) {}

std::vector<SimInterface> KeyboardFirmware::interfaces() const
{
    return {{0, bootKeyboardDescriptor()}, {kVendorInterface, vendorDescriptor()}};
}

KeyboardFirmware::Area KeyboardFirmware::area(int op, int address)
{
    switch (op) {
    case 0x03: if (address == 0xB6) return {profile.data(), profile.size(), true}; break;
    case 0x08: if (address == 0xB8) return {colourTable.data(), colourTable.size(), true}; break;
    case 0x09:
        if (address == 0xBC) return {ledMatrix.data(), 1024, true};
        if (address == 0xC0) return {ledMatrix.data() + 1024, 1024, true};
        break;
    case 0x04: if (address == 0xD4) return {keyMatrix.data(), keyMatrix.size(), true}; break;
    case 0x05:
        // The address picks a 1,024-byte slot: E4 gives (0xE4 - 0xDC) / 4 = 2, so the slot at
        // offset 2,048.
        if (address == 0xDC || address == 0xE0 || address == 0xE4 || address == 0xE8)
            return {macros.data() + std::size_t(address - 0xDC) / 4 * 1024, 1024, false};
        break;
    default: break;
    }
    // An unknown pair gives no bytes, size 0 and not readable, which both callers treat as nothing
    // to do.
    return {};
}

int KeyboardFirmware::setFeature(int interfaceNumber, const Bytes &report, std::vector<SimInput> &)
{
    // Interface 0 and reports shorter than 3 bytes are refused.
    if (interfaceNumber != kVendorInterface || report.size() < 3)
        return EPIPE;
    if (report[0] == kCommandReport) {
        // With the high bit set the op without that bit and the address are kept for the next
        // getFeature.
        if (report[1] & 0x80) {
            m_requestOp = report[1] & 0x7F;
            m_requestAddress = report[2];
        } else if (report[1] == 0x01 && report.size() >= 6) {
            std::copy(report.begin() + 2, report.begin() + 6, password.begin());
        }
        return 0;
    }
    // A data report shorter than its 8-byte header falls through to EPIPE.
    if (report[0] == kDataReport && report.size() >= kDataHeader) {
        const Area target = area(report[1], report[2]);
        if (target.bytes) {
            // The copy never passes the area's end: a 1,032-byte report into the 136-byte profile
            // copies min(136, 1,024) = 136 bytes.
            const std::size_t n = std::min(target.size, report.size() - kDataHeader);
            std::copy(report.begin() + kDataHeader, report.begin() + long(kDataHeader + n), target.bytes);
        }
        // A write to an unknown area is still accepted.
        return 0;
    }
    return EPIPE;
}

int KeyboardFirmware::getFeature(int interfaceNumber, Bytes &report)
{
    if (interfaceNumber != kVendorInterface || report.empty() || report[0] != kDataReport)
        return EPIPE;
    // Everything after the report id is cleared first, so no request, an unknown one or an
    // unreadable area all read as zeros.
    std::fill(report.begin() + 1, report.end(), 0);
    const Area source = area(m_requestOp, m_requestAddress);
    // The request starts at -1, which area() does not know, so a read before any request gives
    // zeros.
    if (!source.readable || report.size() < kDataHeader)
        return 0;
    report[1] = std::uint8_t(m_requestOp | 0x80);
    report[2] = std::uint8_t(m_requestAddress);
    // A colour table read into a 1,032-byte report copies 420 bytes and leaves the rest zero.
    const std::size_t n = std::min(source.size, report.size() - kDataHeader);
    std::copy(source.bytes, source.bytes + n, report.begin() + long(kDataHeader));
    return 0;
}

} // namespace hidsim

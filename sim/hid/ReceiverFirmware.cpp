/*
 * Models the receiver's vendor interface. A write of report 5 fills a five-byte command register
 * that decides what the next reads contain: the reply read as report 5 and the data read as report
 * 8. Writes of report 8 go by their first packet byte to general data, the key matrix or a macro
 * buffer, and a general data write also queues a notify input report while notifyOnWrite is set.
 * The register keeps its value until the next command, so repeated reads give the same answer.
 * Interface 0 takes no feature reports.
 */
#include "sim/hid/ReceiverFirmware.h"

#include <algorithm>
#include <cerrno>

namespace hidsim {

namespace {
constexpr int kVendorInterface = 1;
constexpr std::uint8_t kCommandReport = 5;
constexpr std::uint8_t kDataReport = 8;
constexpr std::uint8_t kNotifyReport = 7;
// The length of the reply report, id included.
constexpr std::size_t kCommandLength = 8;
constexpr std::size_t kDataLength = 520;
// General data and key matrix content start at packet byte 7.
constexpr std::size_t kPacketHeader = 7;

int profileOf(std::uint8_t command)
{
    // 0 means no profile for both the data read and the data write.
    switch (command) {
    case 0x11: return 1;
    case 0x21: return 2;
    case 0x31: return 3;
    default: return 0;
    }
}
} // namespace

Bytes ReceiverFirmware::vendorDescriptor()
{
    return {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,             // vendor page, usage 1, application
        0x85, 0x05, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  // report 5
        0x75, 0x08, 0x95, 0x07, 0xB1, 0x02, 0xC0,              // 7 feature bytes
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x85, 0x08, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  // report 8
        0x75, 0x08, 0x96, 0x07, 0x02, 0xB1, 0x02, 0xC0,        // 519 feature bytes
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x85, 0x07, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  // report 7
        0x75, 0x08, 0x95, 0x07, 0x81, 0x02, 0xC0,              // 7 input bytes
    };
}

Bytes ReceiverFirmware::mouseDescriptor()
{
    return {
        0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01,        // mouse, report 1
        0x09, 0x01, 0xA1, 0x00,                                // pointer
        0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01,
        0x95, 0x05, 0x75, 0x01, 0x81, 0x02,                    // 5 buttons
        0x95, 0x01, 0x75, 0x03, 0x81, 0x01,                    // padding
        0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x16, 0x01, 0x80, 0x26, 0xFF, 0x7F,
        0x75, 0x10, 0x95, 0x02, 0x81, 0x06,                    // X, Y: 16 bits each
        0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, // wheel
        0xC0, 0xC0,
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03,        // consumer control, report 3
        0x19, 0x00, 0x2A, 0xFF, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x03,
        0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0,
    };
}

ReceiverFirmware::ReceiverFirmware(std::uint16_t productId, std::string name)
    : m_productId(productId), m_name(std::move(name))
{
}

std::vector<SimInterface> ReceiverFirmware::interfaces() const
{
    return {{0, mouseDescriptor()}, {kVendorInterface, vendorDescriptor()}};
}

int ReceiverFirmware::setFeature(int interfaceNumber, const Bytes &report, std::vector<SimInput> &inputs)
{
    if (interfaceNumber != kVendorInterface || report.empty())
        return EPIPE;
    // At least the id and c0..c4; anything after byte 5 is ignored.
    if (report[0] == kCommandReport && report.size() >= 6)
        return command(report);
    // 519 bytes at least gives a packet of 518, enough for the fixed offsets below: the key matrix
    // marker at 87 and a macro up to byte 518.
    if (report[0] == kDataReport && report.size() >= kDataLength - 1)
        return dataWrite(report, inputs);
    return EPIPE;
}

int ReceiverFirmware::getFeature(int interfaceNumber, Bytes &report)
{
    if (interfaceNumber != kVendorInterface || report.empty())
        return EPIPE;
    if (report[0] == kCommandReport) {
        reply(report);
        return 0;
    }
    if (report[0] == kDataReport) {
        dataRead(report);
        return 0;
    }
    return EPIPE;
}

int ReceiverFirmware::command(const Bytes &report)
{
    std::copy(report.begin() + 1, report.begin() + 6, m_command.begin());
    return 0;
}

void ReceiverFirmware::reply(Bytes &report) const
{
    // The reply starts as [5, 0, ...], which is the answer to any command not handled below.
    std::array<std::uint8_t, kCommandLength> r{{kCommandReport}};
    switch (m_command[0]) {
    case 0x01: std::copy(psd.begin(), psd.end(), r.begin() + 1); break;
    case 0x80: r[1] = r[2] = online ? 1 : 0; break;
    case 0x90:
        r[1] = batteryState;
        r[2] = batteryLevel;
        break;
    default: break;
    }
    // A report shorter than 8 bytes gets only its first bytes of the reply.
    std::copy(r.begin(), r.begin() + std::min(r.size(), report.size()), report.begin());
}

void ReceiverFirmware::dataRead(Bytes &report) const
{
    std::fill(report.begin() + 1, report.end(), 0);
    // The last command is echoed at byte 1 even when it selects no profile.
    if (report.size() > 1)
        report[1] = m_command[0];
    const int profile = profileOf(m_command[0]);
    if (profile == 0)
        return;
    // Profile 2 (command 0x21) reads generalData[1].
    const auto &data = generalData[std::size_t(profile - 1)];
    // Data starts at report byte 8, after the id, the echoed command and 6 zeros.
    const std::size_t start = 1 + kPacketHeader;
    // In a 520-byte report the 500 data bytes fill bytes 8 to 507 and the last 12 stay zero.
    for (std::size_t i = 0; i < data.size() && start + i < report.size(); ++i)
        report[start + i] = data[i];
}

int ReceiverFirmware::dataWrite(const Bytes &report, std::vector<SimInput> &inputs)
{
    // The packet is the report without its id.
    const std::uint8_t *packet = report.data() + 1;
    const std::size_t packetLength = report.size() - 1;
    const int profile = profileOf(packet[0]);
    if (profile != 0) {
        auto &data = generalData[std::size_t(profile - 1)];
        // packet[2] gives the count: 200 copies 200 bytes and leaves the rest of that profile's
        // data as it was.
        const std::size_t n = std::min<std::size_t>({packet[2], data.size(), packetLength - kPacketHeader});
        std::copy(packet + kPacketHeader, packet + kPacketHeader + n, data.begin());
        if (notifyOnWrite)
            inputs.push_back({kVendorInterface,
                              {kNotifyReport, 0x02, std::uint8_t(profile), 0, data[3], data[2], 0, 0}});
    } else if (packet[0] == 0x12) {
        // Byte 87 is the one right after the 80 matrix bytes; without 0xA5 there the packet is
        // taken and the matrix stays as it was.
        if (packet[kPacketHeader + keyMatrix.size()] == 0xA5)
            std::copy(packet + kPacketHeader, packet + kPacketHeader + keyMatrix.size(), keyMatrix.begin());
    } else if (packet[0] == 0x30) {
        // The id at packet byte 7 counts from 1: id 3 fills macros[2], and ids outside 1..10 are
        // ignored.
        const int id = packet[7];
        if (id >= 1 && id <= int(macros.size()))
            std::copy(packet + 8, packet + 8 + kMacroSize, macros[std::size_t(id - 1)].begin());
    }
    // Every write of the right length is accepted, known or not.
    return 0;
}

} // namespace hidsim

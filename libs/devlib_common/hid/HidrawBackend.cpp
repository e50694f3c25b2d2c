/*
 * Lists and opens Linux hidraw nodes as HID interfaces. nodes walks the class folder in
 * node-number order and reads each node's uevent (vendor, product, interface number) and report
 * descriptor (top-level collections). It makes one entry per collection, each with a Windows-style
 * path text. enumerate returns those entries. open rebuilds the list, matches the path text and
 * opens the node's device file into a HidrawDevice that carries the collection's caps and input
 * report ids.
 */
#include "libs/devlib_common/hid/HidrawBackend.h"

#include "libs/devlib_common/hid/HidrawDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace devlib {

namespace {

struct NodeIds
{
    unsigned vendor = 0;
    unsigned product = 0;
    int interfaceNumber = -1;
    bool valid = false;
};

// HID_ID=<bus>:<vendor>:<product> (hex), HID_PHYS=...input<N>.
NodeIds readUevent(const std::string &file)
{
    NodeIds ids;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "HID_ID=") == 0) {
            unsigned bus = 0;
            // All three hex fields must parse, and vendor and product must fit in 16 bits;
            // otherwise the node is skipped. A later HID_ID line overrides an earlier one.
            ids.valid = std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &ids.vendor, &ids.product) == 3
                        && ids.vendor <= 0xFFFF && ids.product <= 0xFFFF;
        } else if (line.compare(0, 9, "HID_PHYS=") == 0) {
            const std::size_t at = line.rfind("/input");
            if (at != std::string::npos) {
                char *end = nullptr;
                // The digits after the last "/input" must run to the end of the line and lie in
                // 0..255. "/input2" gives interface 2; anything else leaves -1, and the path gets
                // no &MI_ part.
                const long n = std::strtol(line.c_str() + at + 6, &end, 10);
                if (end != line.c_str() + at + 6 && *end == '\0' && n >= 0 && n <= 255)
                    ids.interfaceNumber = int(n);
            }
        }
    }
    return ids;
}

std::vector<std::uint8_t> readDescriptor(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    char buffer[ReportDescriptor::kMaxLength];
    // At most ReportDescriptor::kMaxLength bytes are read. A missing file yields an empty vector.
    in.read(buffer, sizeof buffer);
    bytes.assign(buffer, buffer + in.gcount());
    return bytes;
}

// "hidraw12" -> 12; -1 for any other name.
long nodeNumber(const char *name)
{
    // "hidraw" alone, or names such as "hidrawX" or "hidraw1a", give -1.
    if (std::string(name).compare(0, 6, "hidraw") != 0 || name[6] == '\0')
        return -1;
    char *end = nullptr;
    const long n = std::strtol(name + 6, &end, 10);
    return *end == '\0' && n >= 0 ? n : -1;
}

std::vector<std::pair<long, std::string>> nodeNames(const std::string &folder)
{
    std::vector<std::pair<long, std::string>> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent *entry = ::readdir(dir)) {
        const long n = nodeNumber(entry->d_name);
        if (n >= 0)
            names.emplace_back(n, entry->d_name);
    }
    ::closedir(dir);
    // Sorting the (number, name) pairs puts hidraw2 before hidraw10, which keeps the enumeration
    // order stable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

HidrawBackend::HidrawBackend(std::string classFolder, std::string deviceFolder)
    : m_classFolder(std::move(classFolder)), m_deviceFolder(std::move(deviceFolder))
{
}

std::vector<HidrawBackend::Node> HidrawBackend::nodes() const
{
    std::vector<Node> found;
    for (const auto &name : nodeNames(m_classFolder)) {
        const std::string device = m_classFolder + "/" + name.second + "/device";
        const NodeIds ids = readUevent(device + "/uevent");
        if (!ids.valid)
            continue;
        const std::vector<std::uint8_t> bytes = readDescriptor(device + "/report_descriptor");
        const ReportDescriptor descriptor(bytes.data(), bytes.size());
        const auto &collections = descriptor.collections();
        // A descriptor with no collections adds no interface for its node.
        for (std::size_t c = 0; c < collections.size(); ++c) {
            char text[64];
            // Example: vendor 0x1234, product 0xABCD, interface 1, second of two collections gives
            // "#VID_1234&PID_ABCD&MI_01&COL02" after the device path.
            int used = std::snprintf(text, sizeof text, "#VID_%04X&PID_%04X", ids.vendor, ids.product);
            if (ids.interfaceNumber >= 0)
                used += std::snprintf(text + used, sizeof text - std::size_t(used), "&MI_%02X", ids.interfaceNumber);
            // The COL part appears only when the node has more than one collection, and it is
            // numbered from 1.
            if (collections.size() > 1)
                std::snprintf(text + used, sizeof text - std::size_t(used), "&COL%02X", unsigned(c + 1));
            Node node;
            node.devicePath = m_deviceFolder + "/" + name.second;
            node.info.path = node.devicePath + text;
            node.info.caps = collections[c].caps;
            node.inputReportIds = collections[c].inputReportIds;
            node.usesReportIds = descriptor.usesReportIds();
            found.push_back(std::move(node));
        }
    }
    return found;
}

std::vector<HidInterfaceInfo> HidrawBackend::enumerate()
{
    std::vector<HidInterfaceInfo> infos;
    for (const Node &node : nodes())
        infos.push_back(node.info);
    return infos;
}

std::shared_ptr<HidDevice> HidrawBackend::open(const HidInterfaceInfo &info, int *error)
{
    // Looked up again: the node may have gone, or another device may have
    // taken its number, since the enumeration.
    for (const Node &node : nodes()) {
        if (node.info.path != info.path)
            continue;
        // Collections of one node share a device file, and each open of one of them opens the file
        // again.
        const int fd = ::open(node.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = HidrawDevice::mapError(errno);
            return nullptr;
        }
        return std::make_shared<HidrawDevice>(fd, node.info.caps, node.inputReportIds, node.usesReportIds);
    }
    *error = hid_error::kNotConnected;
    return nullptr;
}

} // namespace devlib

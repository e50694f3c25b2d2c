/*
 * Walks a HID report descriptor item by item, keeping the global state with a bounded Push/Pop
 * stack and the local usages seen since the last main item. Each Collection at depth 0 starts a
 * new HidCollection and a matching Counting slot. Input, Output and Feature items inside a
 * collection add reportSize x reportCount bits to their kind and report id. After the walk, each
 * collection's byte lengths and input report ids are derived from those counts.
 */
#include "libs/devlib_common/hid/ReportDescriptor.h"

#include <algorithm>
#include <map>

namespace devlib {

namespace {

enum ItemType { Main = 0, Global = 1, Local = 2 };
enum MainTag { Input = 0x8, Output = 0x9, Collection = 0xA, Feature = 0xB, EndCollection = 0xC };
enum GlobalTag { UsagePage = 0x0, ReportSize = 0x7, ReportId = 0x8, ReportCount = 0x9, Push = 0xA, Pop = 0xB };
enum LocalTag { Usage = 0x0 };
enum Kind { KindInput, KindOutput, KindFeature, KindCount };

constexpr std::size_t kMaxPushDepth = 16;

struct Globals
{
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// Bits per report id, per kind, for one top-level collection.
struct Counting
{
    std::map<std::uint8_t, std::uint64_t> bits[KindCount];
};

// Takes the longest report of one kind in whole bytes and adds the id byte; a kind with no reports
// gives 0. Example: id 1 with 56 bits and id 2 with 9 bits give max(7, 2) + 1 = 8.
int reportLength(const std::map<std::uint8_t, std::uint64_t> &reports)
{
    std::uint64_t longest = 0;
    bool any = false;
    for (const auto &r : reports) {
        longest = std::max(longest, (r.second + 7) / 8);
        any = true;
    }
    // The report-id byte counts as well, also when the device uses no ids.
    return any ? int(std::min<std::uint64_t>(longest + 1, 0x7FFFFFFF)) : 0;
}

} // namespace

ReportDescriptor::ReportDescriptor(const std::uint8_t *bytes, std::size_t length)
{
    length = std::min(length, kMaxLength);
    Globals globals;
    std::vector<Globals> stack;
    std::vector<std::uint32_t> usages; // local usages since the last main item
    int depth = 0;
    std::vector<Counting> counting;

    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t prefix = bytes[i];
        // A long item has its data size at i + 1 and a tag at i + 2, and is skipped whole.
        if (prefix == 0xFE) { // long item: size, tag, data
            if (i + 2 >= length) {
                m_complete = false;
                break;
            }
            const std::size_t size = bytes[i + 1];
            if (i + 3 + size > length) {
                m_complete = false;
                break;
            }
            i += 3 + size;
            continue;
        }
        // In a short item's prefix, bits 0-1 give the size (3 means 4 bytes), bits 2-3 the type
        // and bits 4-7 the tag; the data that follows is little-endian.
        std::size_t size = prefix & 0x3;
        if (size == 3)
            size = 4;
        if (i + 1 + size > length) {
            m_complete = false;
            break;
        }
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < size; ++k)
            value |= std::uint32_t(bytes[i + 1 + k]) << (8 * k);
        const int type = (prefix >> 2) & 0x3;
        const int tag = prefix >> 4;
        i += 1 + size;

        if (type == Global) {
            switch (tag) {
            case UsagePage: globals.usagePage = value; break;
            case ReportSize: globals.reportSize = value; break;
            case ReportCount: globals.reportCount = value; break;
            case ReportId:
                globals.reportId = std::uint8_t(value);
                m_reportIds = true;
                break;
            // A Push beyond 16 saved states is dropped, so its matching Pop restores an older
            // state; a Pop on an empty stack leaves the globals unchanged.
            case Push:
                if (stack.size() < kMaxPushDepth)
                    stack.push_back(globals);
                break;
            case Pop:
                if (!stack.empty()) {
                    globals = stack.back();
                    stack.pop_back();
                }
                break;
            default: break;
            }
            continue;
        }
        if (type == Local) {
            // A 4-byte usage already holds both page and id; a shorter one takes the current usage
            // page as its high 16 bits.
            if (tag == Usage)
                usages.push_back(size == 4 ? value : (globals.usagePage << 16) | (value & 0xFFFF));
            continue;
        }
        // Type 3 items are skipped without clearing the pending usages.
        if (type != Main)
            continue;

        switch (tag) {
        case Collection:
            if (depth == 0) {
                HidCollection c;
                // When no usage was given, the collection gets the current page with usage 0.
                const std::uint32_t usage = usages.empty() ? globals.usagePage << 16 : usages.front();
                c.caps.usagePage = std::uint16_t(usage >> 16);
                c.caps.usage = std::uint16_t(usage & 0xFFFF);
                m_collections.push_back(c);
                counting.emplace_back();
            }
            ++depth;
            break;
        case EndCollection:
            if (depth > 0)
                --depth;
            break;
        case Input:
        case Output:
        case Feature:
            // Items outside any collection are not counted. The bits go to the latest top-level
            // collection, keyed by the current report id, which is 0 when no id was set.
            if (depth > 0 && !counting.empty()) {
                const Kind kind = tag == Input ? KindInput : tag == Output ? KindOutput : KindFeature;
                counting.back().bits[kind][globals.reportId] +=
                    std::uint64_t(globals.reportSize) * globals.reportCount;
            }
            break;
        default: break;
        }
        // Every main item, Collection included, ends the local usages it used.
        usages.clear();
    }
    if (depth != 0)
        m_complete = false;

    for (std::size_t c = 0; c < m_collections.size(); ++c) {
        HidCaps &caps = m_collections[c].caps;
        caps.inputLength = reportLength(counting[c].bits[KindInput]);
        caps.outputLength = reportLength(counting[c].bits[KindOutput]);
        caps.featureLength = reportLength(counting[c].bits[KindFeature]);
        // Map keys come out in ascending order, so the ids are sorted and distinct; a descriptor
        // without ids yields the single id 0 when it has inputs.
        for (const auto &r : counting[c].bits[KindInput])
            m_collections[c].inputReportIds.push_back(r.first);
    }
}

} // namespace devlib

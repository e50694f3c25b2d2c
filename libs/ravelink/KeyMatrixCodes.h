#pragma once
#include <cstdint>

namespace ravelink_lib {

// The receiver's key assignment codes that the library rewrites: a media
// key (type 0x22) is sent as its consumer key value, usage bit << 8 | 0x22.
class KeyMatrixCodes
{
public:
    // The entry value of a HID consumer usage; -1 for a usage the receiver
    // has no bit for.
    static std::int64_t consumerKeyValue(int usage);
};

} // namespace ravelink_lib

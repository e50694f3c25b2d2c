#pragma once
#include <cstdint>

namespace ravelink_lib {

// Delivers the device report message to the host's window.
//
// `post` sends `message` with its two values to `window` and returns at
// once; it sends nothing when the window is 0, no longer exists, or no
// display can be reached. Called from the service thread only.
class MessagePoster
{
public:
    virtual ~MessagePoster() = default;
    virtual void post(std::uintptr_t window, std::uint32_t message, std::uint32_t wParam,
                      std::uint32_t lParam) = 0;
};

} // namespace ravelink_lib

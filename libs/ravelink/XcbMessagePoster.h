#pragma once
#include "libs/ravelink/MessagePoster.h"

#include <mutex>

struct xcb_connection_t;

namespace ravelink_lib {

// The window message as an X11 client message: type atom
// "DEVLIB_WINDOW_MESSAGE", format 32, data [message, wParam, lParam, 0, 0],
// sent to the window itself with no event mask. The window id is the
// native window handle the host gave (Tavro's main window id). The
// display ($DISPLAY) is opened at the first post and kept; a send to a
// window that no longer exists is dropped. Thread-safe.
class XcbMessagePoster : public MessagePoster
{
public:
    static constexpr const char *kAtomName = "DEVLIB_WINDOW_MESSAGE";

    XcbMessagePoster() = default;
    ~XcbMessagePoster() override;
    XcbMessagePoster(const XcbMessagePoster &) = delete;
    XcbMessagePoster &operator=(const XcbMessagePoster &) = delete;

    void post(std::uintptr_t window, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override;

private:
    bool connect();

    std::mutex m_lock;
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_atom = 0;
};

} // namespace ravelink_lib

/*
 * Posts a window message to an X11 window as a client message over an xcb connection that is
 * opened lazily and then kept. post checks the window id and takes the lock, then calls connect.
 * connect opens the display named by DISPLAY once and interns the message-type atom, and later
 * posts reuse both. Each send is checked with a round trip. A connection that has broken is
 * dropped, so the next post reconnects.
 */
#include "libs/ravelink/XcbMessagePoster.h"

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace ravelink_lib {

XcbMessagePoster::~XcbMessagePoster()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool XcbMessagePoster::connect()
{
    if (m_connection)
        return true;
    // With DISPLAY unset or empty no connection is tried, and connect returns false on every post
    // until it is set.
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error is checked here and
    // that object must still be released with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    // An only_if_exists of 0 creates the atom if no client has yet. xcb allocates the reply with
    // malloc, hence std::free below.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(kAtomName)), kAtomName), nullptr);
    if (!reply) {
        xcb_disconnect(connection);
        return false;
    }
    m_atom = reply->atom;
    std::free(reply);
    m_connection = connection;
    return true;
}

void XcbMessagePoster::post(std::uintptr_t window, std::uint32_t message, std::uint32_t wParam,
                            std::uint32_t lParam)
{
    // X11 window ids are 32 bits, so 0 or a handle above 0xFFFFFFFF cannot name a window; the
    // message is dropped before any connection is opened.
    if (window == 0 || window > 0xFFFFFFFFu)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!connect())
        return;
    // Zeroing leaves data32[3], data32[4] and the sequence field at 0.
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = m_atom;
    event.data.data32[0] = message;
    event.data.data32[1] = wParam;
    event.data.data32[2] = lParam;
    // Checked, so that a window that has gone costs an error reply here
    // instead of an error event nobody reads.
    const xcb_void_cookie_t cookie = xcb_send_event_checked(m_connection, 0, xcb_window_t(window),
                                                            XCB_EVENT_MASK_NO_EVENT,
                                                            reinterpret_cast<const char *>(&event));
    // This waits for the server's answer to the send; an error reply is freed and otherwise
    // ignored.
    if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie))
        std::free(error);
    // Every request on a broken connection fails, so clearing m_connection makes the next post's
    // connect open a fresh one.
    if (xcb_connection_has_error(m_connection)) { // the display went away
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
}

} // namespace ravelink_lib

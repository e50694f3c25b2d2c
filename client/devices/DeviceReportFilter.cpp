/*
 * Hides the X11 client messages of one atom type from Qt. installOnce looks the atom up by name,
 * then installs one static filter that holds it. The filter consumes only client messages of that
 * type and passes every other event on.
 */
#include "client/devices/DeviceReportFilter.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// The atom's number, the same for every client of the display.
std::uint32_t internAtom(const char *name)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    std::uint32_t atom = 0;
    if (!xcb_connection_has_error(connection)) {
        // With only_if_exists set to 0, the server creates the atom when it is missing, so the
        // result is 0 only when the connection or the reply fails.
        if (auto *reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr)) {
            atom = reply->atom;
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return atom;
}

} // namespace

void DeviceReportFilter::installOnce()
{
    static bool installed = false;
    if (installed || !qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    installed = true;
    const std::uint32_t atom = internAtom(kAtomName);
    if (atom == 0)
        return;
    static DeviceReportFilter filter(atom);
    qApp->installNativeEventFilter(&filter);
}

bool DeviceReportFilter::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The mask clears the high bit that marks events sent by another client, which is how these
    // messages arrive.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    return reinterpret_cast<const xcb_client_message_event_t *>(event)->type == m_atom;
}

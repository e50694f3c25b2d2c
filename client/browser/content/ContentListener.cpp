#include "client/browser/content/ContentListener.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace {
// The request line is read: the request gets its state, with the target as
// the client sent it (the library hands the handler a decoded path without
// its query).
void *onRequestLine(void *cls, const char *uri, MHD_Connection *connection)
{
    auto *listener = static_cast<ContentListener *>(cls);
    return new ContentConnection(listener->setup(), connection, QByteArray(uri));
}

MHD_Result onRequest(void *, MHD_Connection *, const char *, const char *method, const char *version,
                     const char *data, size_t *dataSize, void **state)
{
    auto *request = static_cast<ContentConnection *>(*state);
    if (!request)
        return MHD_NO;
    return request->handle(method, version, data, dataSize) == MHD_YES ? MHD_YES : MHD_NO;
}

void onCompleted(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode)
{
    delete static_cast<ContentConnection *>(*state);
    *state = nullptr;
}
} // namespace

ContentListener::ContentListener(const ContentConnection::Setup &setup) : m_setup(setup)
{
}

ContentListener::~ContentListener()
{
    stop();
}

quint16 ContentListener::listen(quint16 port)
{
    if (m_daemon)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    errno = 0;
    m_daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, port, nullptr, nullptr, &onRequest, this,
        MHD_OPTION_SOCK_ADDR, &address,
        // Every local client connects from a loopback address, nearly all
        // from 127.0.0.1: past the per-address limit a connection is closed
        // at once. Past the overall one (reachable only from several
        // loopback addresses) new connections wait unaccepted.
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, m_setup.limits.maxConnections,
        MHD_OPTION_CONNECTION_LIMIT, 2 * m_setup.limits.maxConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, m_setup.limits.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_setup.limits.connectionMemoryBytes,
        // The library's strict mode for clients (an HTTP/1.1 request
        // without Host is refused, 400). This version still passes header
        // names with a blank before the colon and values with a bare CR:
        // ContentConnection refuses those itself.
        MHD_OPTION_STRICT_FOR_CLIENT, int(1),
        MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, this,
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this,
        MHD_OPTION_END);
    if (!m_daemon) {
        m_error = errno ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("the server did not start");
        return 0;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

void ContentListener::stop()
{
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

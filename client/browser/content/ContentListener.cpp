#include "client/browser/content/ContentListener.h"

#include "platform/SocketOwners.h"

#include <QDebug>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
ContentListener *listenerOf(void *cls)
{
    return static_cast<ContentListener *>(cls);
}

int socketOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

MHD_Result onAccept(void *cls, const sockaddr *peer, socklen_t length)
{
    return listenerOf(cls)->admits(peer, length) ? MHD_YES : MHD_NO;
}

// A connection's first head is awaited from its start. The library reports
// a closing connection before it closes the socket.
void onConnection(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code)
{
    HeadDeadline &deadline = listenerOf(cls)->headDeadline();
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        deadline.opened(connection, socketOf(connection));
    else
        deadline.closing(connection);
}

// The request line is read: the request gets its state, with the target as
// the client sent it (the library hands the handler a decoded path without
// its query).
void *onRequestLine(void *cls, const char *uri, MHD_Connection *connection)
{
    return new ContentConnection(listenerOf(cls)->setup(), connection, QByteArray(uri));
}

MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                     const char *version, const char *data, size_t *dataSize, void **state)
{
    // Every call comes after the head is complete.
    listenerOf(cls)->headDeadline().arrived(connection);
    auto *request = static_cast<ContentConnection *>(*state);
    if (!request)
        return MHD_NO;
    return request->handle({method, url, version}, data, dataSize) == MHD_YES ? MHD_YES : MHD_NO;
}

// The answer went (or the connection ends): the next head is awaited.
void onCompleted(void *cls, MHD_Connection *connection, void **state, MHD_RequestTerminationCode)
{
    delete static_cast<ContentConnection *>(*state);
    *state = nullptr;
    listenerOf(cls)->headDeadline().await(connection);
}
} // namespace

ContentListener::ContentListener(const ContentConnection::Setup &setup, std::shared_ptr<const SocketOwners> owners)
    : m_setup(setup), m_owners(std::move(owners)), m_ownUser(geteuid()),
      m_headDeadline(std::chrono::seconds(setup.limits.headDeadlineSeconds))
{
}

ContentListener::~ContentListener()
{
    stop();
}

bool ContentListener::admits(const sockaddr *peer, socklen_t length) const
{
    const quint16 port = m_port.load();
    if (port == 0 || peer->sa_family != AF_INET || length < socklen_t(sizeof(sockaddr_in)))
        return false;
    sockaddr_in served{};
    served.sin_family = AF_INET;
    served.sin_port = htons(port);
    served.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The client's socket is bound to its address and connected to ours.
    uid_t user = 0;
    switch (m_owners->ownerOf(*reinterpret_cast<const sockaddr_in *>(peer), served, &user)) {
    case SocketOwners::Lookup::Found:
        return user == m_ownUser;
    case SocketOwners::Lookup::NotFound:
        return false;
    case SocketOwners::Lookup::Unavailable:
        if (!m_toldUnchecked.exchange(true))
            qWarning() << "content responder: the owner of a client connection cannot be looked up;"
                          " serving connections unchecked, with the request head deadline";
        return true;
    }
    return false;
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
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, port, &onAccept, this, &onRequest, this,
        MHD_OPTION_SOCK_ADDR, &address,
        // Every local client connects from a loopback address, nearly all
        // from 127.0.0.1: past the per-address limit a connection is closed
        // at once. Past the overall one (reachable only from several
        // loopback addresses) new connections wait unaccepted. Connections
        // the accept check closes never count.
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, m_setup.limits.maxConnections,
        MHD_OPTION_CONNECTION_LIMIT, 2 * m_setup.limits.maxConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, m_setup.limits.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_setup.limits.connectionMemoryBytes,
        // The library's strict mode for clients (an HTTP/1.1 request
        // without Host is refused, 400). This version still passes header
        // names with a blank before the colon, values with a bare CR, and
        // hides NULs and obs-folds: ContentConnection refuses those itself.
        MHD_OPTION_STRICT_FOR_CLIENT, int(1),
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this,
        MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, this,
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this,
        MHD_OPTION_END);
    if (!m_daemon) {
        m_error = errno ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("the server did not start");
        return 0;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : 0;
    return m_port;
}

void ContentListener::stop()
{
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

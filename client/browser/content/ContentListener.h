#pragma once
#include "client/browser/content/ContentConnection.h"
#include "client/browser/content/HeadDeadline.h"

#include <QString>

#include <atomic>
#include <memory>

#include <sys/socket.h>
#include <sys/types.h>

struct MHD_Daemon;
class SocketOwners;

// The socket side of the content responder: an HTTP/1.1 server of the HTTP
// library on 127.0.0.1, run by the library's own thread, that gives every
// request a ContentConnection. The limits' connection count, idle time-out
// and per-connection memory are the library's own; it runs in its strict
// mode for clients.
//
// Only Tavro's own user is served. Every port of 127.0.0.1 is open to every
// local user, and the connection limit is shared by all of them: another
// user holding its connections would shut the engine out. So each
// connection is checked as it is accepted: `owners` names the user of the
// client's socket, and a connection of another user, or of a socket that
// cannot be found, is closed at once, before it takes a place. Where the
// system cannot be asked (SocketOwners::Lookup::Unavailable) connections
// are served unchecked; the head deadline (ContentLimits) then keeps
// anyone's half-sent heads from holding places for long. It applies to
// every connection.
//
// Create, listen and stop from one thread (not the responder thread).
class ContentListener
{
public:
    ContentListener(const ContentConnection::Setup &setup, std::shared_ptr<const SocketOwners> owners);
    ~ContentListener(); // stop()
    ContentListener(const ContentListener &) = delete;
    ContentListener &operator=(const ContentListener &) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port the system picks) and
    // starts the responder thread. Returns the port, or 0 (errorText()).
    quint16 listen(quint16 port);
    QString errorText() const { return m_error; }

    // Closes every connection and ends the responder thread; every request
    // has been completed when it returns. No connection may still wait for
    // a relayed answer (stop the relay first: it ends their waits).
    void stop();

    const ContentConnection::Setup &setup() const { return m_setup; }
    HeadDeadline &headDeadline() { return m_headDeadline; }

    // Responder thread: whether a connection from `peer` is served.
    bool admits(const sockaddr *peer, socklen_t length) const;

private:
    const ContentConnection::Setup m_setup;
    const std::shared_ptr<const SocketOwners> m_owners;
    const uid_t m_ownUser;
    // The port connections reach; 0 until the library has bound it (no
    // one can have been told it before).
    std::atomic<quint16> m_port{0};
    mutable std::atomic<bool> m_toldUnchecked{false};
    HeadDeadline m_headDeadline;
    MHD_Daemon *m_daemon = nullptr;
    QString m_error;
};

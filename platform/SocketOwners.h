#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <memory>

// Which user owns a TCP socket of this machine, found by the address it is
// bound to and the address it is connected to. A server on a loopback
// address asks it for the client end of a connection it accepts: the
// client's own socket, whose owner is the user that made it.
class SocketOwners
{
public:
    enum class Lookup {
        Found,      // *uid holds the owner
        NotFound,   // no such connected socket (it may have closed already)
        Unavailable // the system could not be asked (no socket diagnostics, refused)
    };

    virtual ~SocketOwners() = default;

    // The owner of the TCP socket bound to `local` and connected to
    // `remote` (addresses and ports in network order, as accept() gives
    // them): an IPv4 socket, or an IPv6 one that reached the IPv4 address
    // in its v4-mapped form (::ffff:127.0.0.1). Leaves *uid alone unless
    // Found. Safe to call from any thread.
    virtual Lookup ownerOf(const sockaddr_in &local, const sockaddr_in &remote, uid_t *uid) const = 0;

    // The kernel's socket diagnostics (NETLINK_SOCK_DIAG, inet_diag): one
    // exact lookup per call. Shared and stateless.
    static std::shared_ptr<const SocketOwners> system();
};

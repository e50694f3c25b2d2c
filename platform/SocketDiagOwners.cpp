#include "platform/SocketDiagOwners.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
struct DiagRequest
{
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// Writes `address` in the form the kernel keeps for an IPv6 socket
// connected over IPv4: the v4-mapped address ::ffff:a.b.c.d.
void putMapped(in_addr_t address, __be32 out[4])
{
    out[0] = 0;
    out[1] = 0;
    out[2] = htonl(0xffff);
    out[3] = address;
}

// True when the socket found is bound to `local`, in either form.
bool boundTo(const inet_diag_msg &found, const sockaddr_in &local)
{
    if (found.id.idiag_sport != local.sin_port)
        return false;
    if (found.idiag_family == AF_INET)
        return found.id.idiag_src[0] == local.sin_addr.s_addr;
    __be32 mapped[4];
    putMapped(local.sin_addr.s_addr, mapped);
    return found.idiag_family == AF_INET6 && std::equal(mapped, mapped + 4, found.id.idiag_src);
}

// Sends the request for one socket and reads the kernel's one answer.
SocketOwners::Lookup ask(int netlink, const DiagRequest &message, const sockaddr_in &local, uid_t *uid)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink, &message, sizeof message, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
        != ssize_t(sizeof message))
        return SocketOwners::Lookup::Unavailable;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t got;
    do {
        got = recv(netlink, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return SocketOwners::Lookup::Unavailable;

    for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, got); h = NLMSG_NEXT(h, got)) {
        if (h->nlmsg_seq != message.header.nlmsg_seq)
            continue;
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return SocketOwners::Lookup::Unavailable;
            const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
            // ENOENT: no socket has that four-tuple. Anything else means
            // the lookup itself failed (no diagnostics module, refused).
            return error == ENOENT ? SocketOwners::Lookup::NotFound : SocketOwners::Lookup::Unavailable;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        // An exact lookup can also hit a listening socket on `local`; only
        // the socket connected to `remote` answers the question.
        if (found->idiag_state == TCP_LISTEN || !boundTo(*found, local))
            return SocketOwners::Lookup::NotFound;
        *uid = found->idiag_uid;
        return SocketOwners::Lookup::Found;
    }
    return SocketOwners::Lookup::Unavailable;
}
} // namespace

SocketOwners::Lookup SocketDiagOwners::ownerOf(const sockaddr_in &local, const sockaddr_in &remote, uid_t *uid) const
{
    if (local.sin_family != AF_INET || remote.sin_family != AF_INET)
        return Lookup::NotFound;
    const int netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0)
        return Lookup::Unavailable;
    // A kernel that never answers must not hold the caller (the responder
    // thread) for long.
    const timeval wait{1, 0};
    setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = local.sin_port;
    message.request.id.idiag_dport = remote.sin_port;
    message.request.id.idiag_src[0] = local.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    Lookup result = ask(netlink, message, local, uid);
    if (result == Lookup::NotFound) {
        // A client's IPv6 socket connected to the v4-mapped address reaches
        // an IPv4 server too, which sees it at the IPv4 address; the kernel
        // keeps it among the IPv6 sockets, with both addresses mapped.
        message.header.nlmsg_seq = 2;
        message.request.sdiag_family = AF_INET6;
        putMapped(local.sin_addr.s_addr, message.request.id.idiag_src);
        putMapped(remote.sin_addr.s_addr, message.request.id.idiag_dst);
        result = ask(netlink, message, local, uid);
    }
    close(netlink);
    return result;
}

std::shared_ptr<const SocketOwners> SocketOwners::system()
{
    static const auto owners = std::make_shared<const SocketDiagOwners>();
    return owners;
}

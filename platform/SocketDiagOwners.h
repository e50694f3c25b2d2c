#pragma once
#include "platform/SocketOwners.h"

// SocketOwners through the kernel's socket diagnostics: a netlink request
// for one TCP socket by its four-tuple, whose answer carries the socket's
// owner. Each lookup opens and closes its own netlink socket, so lookups
// from several threads do not share state.
class SocketDiagOwners : public SocketOwners
{
public:
    Lookup ownerOf(const sockaddr_in &local, const sockaddr_in &remote, uid_t *uid) const override;
};

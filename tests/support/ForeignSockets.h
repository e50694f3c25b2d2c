#pragma once
#include "platform/SocketOwners.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The system's socket owners, except that the client sockets bound to the
// marked loopback ports are said to belong to another user: a test cannot
// count on being able to make one. connectForeign() makes such sockets.
class ForeignSockets : public SocketOwners
{
public:
    // How sockets that are not marked are answered; null: the system.
    explicit ForeignSockets(std::shared_ptr<const SocketOwners> others = SocketOwners::system())
        : m_others(std::move(others))
    {
    }

    static uid_t foreignUser() { return geteuid() + 1; }

    void mark(quint16 port)
    {
        QMutexLocker locker(&m_lock);
        m_ports.insert(port);
    }

    // A client socket connected to 127.0.0.1:`port` that counts as another
    // user's: marked between bind and connect, so before the server sees
    // it. Null when the system refused.
    std::unique_ptr<QTcpSocket> connectForeign(quint16 port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (fd >= 0)
                close(fd);
            return nullptr;
        }
        mark(ntohs(address.sin_port));
        address.sin_port = htons(port);
        auto client = std::make_unique<QTcpSocket>();
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || !client->setSocketDescriptor(fd)) {
            close(fd);
            return nullptr;
        }
        return client;
    }

    Lookup ownerOf(const sockaddr_in &local, const sockaddr_in &remote, uid_t *uid) const override
    {
        {
            QMutexLocker locker(&m_lock);
            if (m_ports.contains(ntohs(local.sin_port))) {
                *uid = foreignUser();
                return Lookup::Found;
            }
        }
        return m_others->ownerOf(local, remote, uid);
    }

private:
    const std::shared_ptr<const SocketOwners> m_others;
    mutable QMutex m_lock;
    QSet<quint16> m_ports;
};

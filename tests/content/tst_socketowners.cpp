// The kernel's answer on who owns a loopback connection's client socket,
// which the content responder serves by.
#include "platform/SocketOwners.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 15000; // guards against a hang only

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A connected client socket of the given family to 127.0.0.1:`port`, and
// the port it is bound to; -1 when the system refused. An IPv6 socket
// reaches the IPv4 address in its v4-mapped form, ::ffff:127.0.0.1.
int connectFrom(int family, quint16 port, quint16 *boundPort)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        *reinterpret_cast<sockaddr_in *>(&address) = loopback(port);
        length = sizeof(sockaddr_in);
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *boundPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&address)->sin_port
                                         : reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    return fd;
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}
} // namespace

class TestSocketOwners : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ownClientSocketIsOurs_data();
    void ownClientSocketIsOurs();
    void noSuchSocketIsNotFound();
    void anotherUsersSocketIsTheirs();

private:
    QTcpServer m_server;
};

void TestSocketOwners::initTestCase()
{
    QVERIFY(m_server.listen(QHostAddress::LocalHost));
}

// The server on 127.0.0.1 sees both clients at 127.0.0.1; the kernel keeps
// the IPv6 one as an IPv6 socket with mapped addresses.
void TestSocketOwners::ownClientSocketIsOurs_data()
{
    QTest::addColumn<int>("family");
    QTest::newRow("an IPv4 socket") << int(AF_INET);
    QTest::newRow("an IPv6 socket to ::ffff:127.0.0.1") << int(AF_INET6);
}

void TestSocketOwners::ownClientSocketIsOurs()
{
    QFETCH(int, family);
    quint16 port = 0;
    const int client = connectFrom(family, m_server.serverPort(), &port);
    if (client < 0 && family == AF_INET6)
        QSKIP("no IPv6 sockets here");
    QVERIFY(client >= 0);
    uid_t user = 12345;
    const SocketOwners::Lookup lookup =
        SocketOwners::system()->ownerOf(loopback(port), loopback(m_server.serverPort()), &user);
    close(client);
    QCOMPARE(lookup, SocketOwners::Lookup::Found);
    QCOMPARE(user, geteuid());
}

void TestSocketOwners::noSuchSocketIsNotFound()
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
    QVERIFY(client.waitForConnected(kWaitMs));
    uid_t user = 12345;
    // A port no socket of ours is bound to, and a real client socket asked
    // about with the wrong server port.
    QCOMPARE(SocketOwners::system()->ownerOf(loopback(closedPort()), loopback(m_server.serverPort()), &user),
             SocketOwners::Lookup::NotFound);
    QCOMPARE(SocketOwners::system()->ownerOf(loopback(client.localPort()), loopback(closedPort()), &user),
             SocketOwners::Lookup::NotFound);
    QCOMPARE(user, uid_t(12345));
}

void TestSocketOwners::anotherUsersSocketIsTheirs()
{
    if (geteuid() != 0)
        QSKIP("needs root to connect as another user");
    constexpr uid_t kNobody = 65534;
    int ready[2];
    int hold[2];
    QCOMPARE(pipe(ready), 0);
    QCOMPARE(pipe(hold), 0);
    const quint16 serverPort = m_server.serverPort();
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        close(ready[0]);
        close(hold[1]);
        sockaddr_in server = loopback(serverPort);
        sockaddr_in own{};
        socklen_t length = sizeof own;
        quint16 port = 0;
        if (setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0
                && getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length) == 0)
                port = ntohs(own.sin_port);
        }
        if (write(ready[1], &port, sizeof port) != sizeof port)
            _exit(1);
        char done;
        (void)!read(hold[0], &done, 1); // keeps the socket until the parent has asked
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    quint16 port = 0;
    const bool got = read(ready[0], &port, sizeof port) == sizeof port;
    uid_t user = 0;
    const SocketOwners::Lookup lookup = SocketOwners::system()->ownerOf(loopback(port), loopback(serverPort), &user);
    close(hold[1]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    QVERIFY(got);
    if (port == 0)
        QSKIP("the child could not connect as another user (no CAP_SETUID here?)");
    QCOMPARE(lookup, SocketOwners::Lookup::Found);
    QCOMPARE(user, kNobody);
}

QTEST_GUILESS_MAIN(TestSocketOwners)
#include "tst_socketowners.moc"

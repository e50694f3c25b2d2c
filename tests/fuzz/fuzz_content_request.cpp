// The content responder's HTTP requests: the input is sent as it is (with
// "{host}" standing for the content host) on one loopback connection to a
// running responder, whose content server is a port held closed; then the
// client stops sending and reads what comes. Whatever the bytes:
//  - what comes back is a sequence of whole HTTP/1.1 answers, each framed
//    by its Content-Length or chunks;
//  - an answer of 200 carries the content of a pack entry (nothing can be
//    relayed), and nothing follows a refusal (400, 413, 421, 431, 501,
//    503), which closes the connection;
//  - afterwards a plain request on a new connection is served as before.
// Framing is only checked when no request could be a HEAD request, whose
// answer has a length but no body.
//
// No check rests on a clock, and no read waits for quiet: the client reads
// until the responder closes the connection or until what came ends with a
// whole final answer that keeps the connection open (its status line,
// headers and the body its Content-Length or chunks frame); after an
// answer that closes the connection it reads on to the close, so that
// whatever follows a refusal is seen. The client ends its sending only
// once the responder has taken every byte sent (its end of the connection,
// in this process, holds none unread): the HTTP library notices the end of
// a request cut short only when the end comes apart from its bytes, and
// would otherwise hold the connection to its idle time-out. A machine that stalls (a loaded or
// paused host) only makes the wait longer; a responder that stops
// answering is caught by libFuzzer's own time-out (-timeout). A stall
// longer than the responder's idle time-out lets its clock close a
// connection before it read the request: the plain request is then asked
// again, while one closed unanswered sooner breaks the invariant.
#include "client/browser/content/ContentServer.h"
#include "tests/content/PackBytes.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

const QByteArray kClient = "client";
const QByteArray kStyle = "body { color: red }";
constexpr unsigned kIdleTimeoutSeconds = 1;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A loopback port that refuses every connection: bound for the life of the
// process but never listening, so no other program can take it over and
// answer the requests relayed to it.
quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    return ntohs(address.sin_port);
}

struct Responder
{
    Responder()
    {
        qInstallMessageHandler(quiet);
        static int argc = 1;
        static char name[] = "fuzz_content_request";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        FUZZ_CHECK(dir.isValid() && QDir().mkpath(dir.filePath("app")));
        QFile pack(dir.filePath("theme.pak"));
        FUZZ_CHECK(pack.open(QIODevice::WriteOnly));
        pack.write(packbytes::build({{"theme/Tavro/client.html", kClient}, {"theme/Tavro/style.css", kStyle}}));
        pack.close();
        host = QStringLiteral("127.0.0.1:%1").arg(closedPort()).toUtf8();
        ContentMapping::Settings settings;
        settings.host = QString::fromUtf8(host);
        settings.editionName = "Tavro";
        settings.appFolder = dir.filePath("app");
        settings.themeRoot = settings.appFolder + "/theme";
        ContentLimits limits;
        limits.idleTimeoutSeconds = kIdleTimeoutSeconds;
        server = std::make_unique<ContentServer>(settings, limits);
        FUZZ_CHECK(server->loadPack(dir.filePath("theme.pak")));
        FUZZ_CHECK(server->start());
    }

    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir dir;
    QByteArray host;
    std::unique_ptr<ContentServer> server;
};

Responder &responder()
{
    static Responder *r = new Responder; // lives as long as the process
    return *r;
}

quint16 portOf(int fd, int (*name)(int, sockaddr *, socklen_t *))
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (name(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sin_family != AF_INET)
        return 0;
    return ntohs(address.sin_port);
}

// The responder's socket of the client connection from `clientPort`, or -1
// while it is not accepted (or once it is closed).
int responderSocket(quint16 serverPort, quint16 clientPort)
{
    DIR *fds = ::opendir("/proc/self/fd");
    FUZZ_CHECK(fds);
    int found = -1;
    while (const dirent *entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(fds) && portOf(fd, ::getsockname) == serverPort
            && portOf(fd, ::getpeername) == clientPort) {
            found = fd;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

bool closedByResponder(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Returns once the responder has taken every byte sent on `fd` (or closed
// the connection).
void awaitTaken(int fd, quint16 serverPort)
{
    const quint16 clientPort = portOf(fd, ::getsockname);
    for (;;) {
        const int responder = responderSocket(serverPort, clientPort);
        int unread = 0;
        if (responder >= 0 && ::ioctl(responder, FIONREAD, &unread) == 0 && unread == 0)
            return;
        if (responder < 0 && closedByResponder(fd))
            return;
        ::poll(nullptr, 0, 1); // the responder's thread is at work
    }
}

// Connects `fd` to the responder. libFuzzer's time-out alarm (SIGALRM,
// without SA_RESTART) can interrupt the call while the handshake is under
// way; the connection is then still being made, and its outcome is waited
// for. A failure is printed with its reason.
bool connectTo(int fd, quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINTR) {
            pollfd writable{fd, POLLOUT, 0};
            while (::poll(&writable, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (error != 0)
        std::fprintf(stderr, "connecting to the responder: %s\n", std::strerror(error));
    return error == 0;
}

struct Received
{
    QByteArray bytes;
    const char *ending = "closed"; // "closed", "reset" or "answered"
    int error = 0;                 // errno of a reset
    qint64 elapsedMs = 0;          // from connecting to the end
};

// Sends `request` on a new connection, stops sending and reads until the
// responder closes it or answered(bytes so far) holds.
Received exchange(quint16 port, const QByteArray &request, bool (*answered)(const QByteArray &))
{
    QElapsedTimer clock;
    clock.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(connectTo(fd, port));
    for (int sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, std::size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue; // the time-out alarm
        if (n <= 0)
            break; // refused and closed before all was sent
        sent += int(n);
    }
    awaitTaken(fd, port);
    ::shutdown(fd, SHUT_WR);
    Received received;
    for (;;) {
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            received.ending = "reset"; // after a refusal the rest may be cut off
            received.error = errno;
        }
        if (n <= 0)
            break;
        received.bytes.append(buffer, int(n));
        if (answered(received.bytes)) {
            received.ending = "answered";
            break;
        }
    }
    // Closed with a reset: a client that closes first would otherwise hold
    // its port in TIME_WAIT for a minute, and at hundreds of exchanges a
    // second the loopback's ports would run out.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    received.elapsedMs = clock.elapsed();
    return received;
}

struct Answer
{
    int status = 0;
    bool closes = false; // "Connection: close"
    QByteArray body;
};

// Splits `bytes` into answers; false when they are not whole HTTP/1.1
// answers framed by Content-Length or chunks.
bool parseAnswers(QByteArray bytes, QList<Answer> &answers)
{
    while (!bytes.isEmpty()) {
        const int headEnd = bytes.indexOf("\r\n\r\n");
        if (headEnd < 0 || !bytes.startsWith("HTTP/1.1 ") || bytes.size() < 13 || bytes[12] != ' ')
            return false;
        Answer answer;
        bool ok = false;
        answer.status = bytes.mid(9, 3).toInt(&ok);
        if (!ok || answer.status < 100 || answer.status > 599)
            return false;
        qint64 length = -1;
        bool chunked = false;
        for (const QByteArray &line : bytes.left(headEnd).split('\n').mid(1)) {
            const int colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower() == "chunked")
                chunked = true;
            else if (name == "connection" && value.toLower() == "close")
                answer.closes = true;
        }
        const QByteArray head = bytes.left(headEnd + 4);
        bytes.remove(0, headEnd + 4);
        // libmicrohttpd 0.9.75 sends the head of its own refusal of a
        // malformed (400) or too large (413) Content-Length twice (then
        // closes the connection); the repeat is the library's, not the
        // responder's.
        if ((answer.status == 400 || answer.status == 413) && bytes.startsWith(head))
            bytes.remove(0, head.size());
        if (answer.status < 200 || answer.status == 204 || answer.status == 304) {
            answers.append(answer);
            continue;
        }
        if (chunked) {
            for (;;) {
                const int lineEnd = bytes.indexOf("\r\n");
                if (lineEnd < 0)
                    return false;
                const qint64 size = bytes.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0 || bytes.size() < lineEnd + 2 + size + 2)
                    return false;
                answer.body += bytes.mid(lineEnd + 2, int(size));
                bytes.remove(0, lineEnd + 2 + int(size) + 2);
                if (size == 0)
                    break;
            }
        } else {
            if (length < 0 || length > bytes.size())
                return false;
            answer.body = bytes.left(int(length));
            bytes.remove(0, int(length));
        }
        answers.append(answer);
    }
    return true;
}

bool isRefusal(int status)
{
    return status == 400 || status == 413 || status == 421 || status == 431 || status == 501 || status == 503;
}

// The last answer is final and leaves the connection open: nothing more
// comes unless more requests were sent, and the client stops there.
bool keepsOpen(const Answer &last)
{
    return last.status >= 200 && !last.closes && !isRefusal(last.status);
}

// Whole answers, the last of them final and keeping the connection open.
bool answeredOpen(const QByteArray &bytes)
{
    QList<Answer> answers;
    return parseAnswers(bytes, answers) && !answers.isEmpty() && keepsOpen(answers.last());
}

// As answeredOpen, but an answer to a HEAD request ends with its head: what
// came ends with a head of a final status that keeps the connection open.
bool answeredOpenOrHead(const QByteArray &bytes)
{
    if (answeredOpen(bytes))
        return true;
    if (!bytes.endsWith("\r\n\r\n"))
        return false;
    const int lastHead = bytes.lastIndexOf("HTTP/1.1 ", bytes.size() - 4);
    if (lastHead < 0)
        return false;
    QList<Answer> answers;
    return parseAnswers(bytes.mid(lastHead).replace("\r\n\r\n", "\r\nContent-Length: 0\r\n\r\n"), answers)
           && answers.size() == 1 && keepsOpen(answers.first());
}

// Any whole final answer: a request asked with "Connection: close" is
// answered once.
bool answeredOnce(const QByteArray &bytes)
{
    QList<Answer> answers;
    return parseAnswers(bytes, answers) && !answers.isEmpty() && answers.last().status >= 200;
}

void printBytes(const char *what, const Received &received)
{
    std::fprintf(stderr, "%s (connection %s after %lld ms, errno %d):\n%s\n", what, received.ending,
                 static_cast<long long>(received.elapsedMs), received.error,
                 received.bytes.toPercentEncoding(" :/\r\n").constData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Responder &r = responder();
    QByteArray request(reinterpret_cast<const char *>(data), int(size));
    request.replace("{host}", r.host);

    const bool mayBeHead = request.toUpper().contains("HEAD");
    const Received first = exchange(r.server->port(), request, mayBeHead ? &answeredOpenOrHead : &answeredOpen);
    const QByteArray &received = first.bytes;
    if (!mayBeHead) {
        QList<Answer> answers;
        const bool whole = parseAnswers(received, answers);
        if (!whole)
            printBytes("answer bytes", first);
        FUZZ_CHECK(whole);
        for (int i = 0; i < answers.size(); ++i) {
            if (answers[i].status == 200)
                FUZZ_CHECK(answers[i].body == kClient || answers[i].body == kStyle);
            if (isRefusal(answers[i].status))
                FUZZ_CHECK(i == answers.size() - 1);
        }
    } else {
        FUZZ_CHECK(received.isEmpty() || received.startsWith("HTTP/1.1 "));
    }

    // The responder serves on: a plain request is answered in full, and the
    // connection closed, however long that takes.
    const QByteArray plain = "GET /local/Tavro/client.html HTTP/1.1\r\nHost: " + r.host + "\r\nConnection: close\r\n\r\n";
    Received after = exchange(r.server->port(), plain, &answeredOnce);
    // Closed unanswered only after its idle time-out could have run out:
    // the process stalled before the responder read the request.
    while (after.bytes.isEmpty() && after.elapsedMs >= qint64(kIdleTimeoutSeconds) * 1000)
        after = exchange(r.server->port(), plain, &answeredOnce);
    QList<Answer> answers;
    const bool served = parseAnswers(after.bytes, answers) && answers.size() == 1 && answers[0].status == 200
                        && answers[0].body == kClient;
    if (!served)
        printBytes("answer bytes of the plain request after it", after);
    FUZZ_CHECK(served);
    return 0;
}

// The content responder's HTTP requests: the input is sent as it is (with
// "{host}" standing for the content host) on one loopback connection to a
// running responder, whose content server is a closed port; then the
// client stops sending and reads what comes. Whatever the bytes:
//  - what comes back is a sequence of whole HTTP/1.1 answers, each framed
//    by its Content-Length or chunks;
//  - an answer of 200 carries the content of a pack entry (nothing can be
//    relayed), and nothing follows a refusal (400, 413, 421, 431, 501,
//    503), which closes the connection;
//  - afterwards a plain request on a new connection is served as before.
// Framing is only checked when no request could be a HEAD request, whose
// answer has a length but no body.
#include "client/browser/content/ContentServer.h"
#include "tests/content/PackBytes.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

const QByteArray kClient = "client";
const QByteArray kStyle = "body { color: red }";

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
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
        limits.idleTimeoutSeconds = 1;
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

// Sends `request` on a new connection, stops sending and reads until the
// responder closes it or has sent nothing more for `waitMs` (an open
// keep-alive connection ends only at the responder's idle time-out). The
// wait is generous: on a loaded machine a late answer must not read as a
// missing one.
QByteArray exchange(quint16 port, const QByteArray &request, int waitMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    for (int sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, std::size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // refused and closed before all was sent
        sent += int(n);
    }
    ::shutdown(fd, SHUT_WR);
    QByteArray received;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            break;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break; // closed, or reset after a refusal
        received.append(buffer, int(n));
    }
    ::close(fd);
    return received;
}

struct Answer
{
    int status = 0;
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
        }
        const QByteArray head = bytes.left(headEnd + 4);
        bytes.remove(0, headEnd + 4);
        // libmicrohttpd 0.9.75 sends the head of its own refusal of a
        // malformed Content-Length twice (then closes the connection); the
        // repeat is the library's, not the responder's.
        if (answer.status == 400 && bytes.startsWith(head))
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Responder &r = responder();
    QByteArray request(reinterpret_cast<const char *>(data), int(size));
    request.replace("{host}", r.host);

    const QByteArray received = exchange(r.server->port(), request, 500);
    if (!request.toUpper().contains("HEAD")) {
        QList<Answer> answers;
        const bool whole = parseAnswers(received, answers);
        if (!whole)
            std::fprintf(stderr, "answer bytes:\n%s\n", received.toPercentEncoding(" :/\r\n").constData());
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

    // The responder serves on.
    const QByteArray after = exchange(
        r.server->port(), "GET /local/Tavro/client.html HTTP/1.1\r\nHost: " + r.host + "\r\nConnection: close\r\n\r\n", 10000);
    QList<Answer> answers;
    FUZZ_CHECK(parseAnswers(after, answers) && answers.size() == 1);
    FUZZ_CHECK(answers[0].status == 200 && answers[0].body == kClient);
    return 0;
}

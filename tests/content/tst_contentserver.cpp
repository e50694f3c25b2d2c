/*
 * Drives ContentServer, the local HTTP responder, with bytes over loopback and checks its answers,
 * refusals and limits. A blocking Client writes requests and parses answers, keeping any pipelined
 * surplus for the next read; Upstream plays the content server on a thread of its own and records
 * each request it gets; FixedOwner answers the server's socket-owner lookups with one fixed
 * result. initTestCase writes a pack and starts the shared m_server, whose host names a loopback
 * port with no listener, so what it relays ends in 502; tests needing other limits, owners or a
 * live content server build their own through makeServer.
 */
#include "PackBytes.h"

#include "client/browser/content/ContentServer.h"
#include "tests/support/ForeignSockets.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {
constexpr int kWaitMs = 15000; // guard against a hang, not a speed check
const QByteArray kBig(64 * 1024, 'b'); // a page the pack holds

// One parsed answer; a status of 0 means the status line held no number.
struct Response
{
    int status = 0;
    QByteArray reason;
    QMap<QByteArray, QByteArray> headers; // lower-case names, last value
    QList<QByteArray> headLines;          // as received, after the status line
    QByteArray body;
};

// A blocking HTTP client on one connection that keeps bytes of pipelined
// responses for the next read.
class Client
{
public:
    // `receiveBuffer` bounds what the client takes in while it does not
    // read: in the socket's own buffer (which the system then does not
    // grow) and in Qt's.
    explicit Client(quint16 port, int receiveBuffer = 0)
    {
        // Capping Qt's read buffer keeps Qt from pulling more from the system while nobody reads,
        // so back-pressure reaches the server.
        if (receiveBuffer)
            m_socket.setReadBufferSize(receiveBuffer);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // connected() reports this; every test checks it before relying on the connection.
        m_connected = m_socket.waitForConnected(kWaitMs);
        if (receiveBuffer) // before any data flows
            m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
    }
    bool connected() const { return m_connected; }
    QTcpSocket &socket() { return m_socket; }

    // Sends `bytes` and waits until the system took them all.
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // Stops as well when the connection drops or a wait runs out, so a server that closes
        // early does not hang the test.
        while (m_socket.bytesToWrite() > 0 && m_socket.state() == QAbstractSocket::ConnectedState) {
            if (!m_socket.waitForBytesWritten(kWaitMs))
                break;
        }
    }

    // Reads one response; false when the connection ended first.
    bool read(Response &r, bool headOnly = false)
    {
        int headEnd;
        // Reads until a whole head up to its blank line is buffered; bytes after it stay in
        // m_buffer for the body or the next answer.
        while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return false;
        }
        // Trimming each LF-separated line drops the CR of its CRLF.
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QByteArray statusLine = lines.first().trimmed();
        r.status = statusLine.split(' ').value(1).toInt();
        // The reason is what follows the first blank after the code: in "HTTP/1.1 200 OK" that
        // blank is at index 12, so the reason is "OK".
        r.reason = statusLine.mid(statusLine.indexOf(' ', 9) + 1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            r.headLines.append(line);
            const int colon = line.indexOf(':');
            // Names are lower-cased and a later line of the same name replaces the earlier value;
            // headLines keeps every line, e.g. both of two Set-Cookie lines.
            r.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
        }
        m_buffer.remove(0, headEnd + 4);
        // A HEAD answer announces a length but sends no body, so its caller passes headOnly; 204
        // and 304 answers never carry one.
        if (headOnly || r.status == 204 || r.status == 304)
            return true;
        // With a length, exactly that many bytes are taken, leaving any following pipelined answer
        // in the buffer.
        if (r.headers.contains("content-length")) {
            const int length = r.headers.value("content-length").toInt();
            while (m_buffer.size() < length) {
                if (!fill())
                    return false;
            }
            r.body = m_buffer.left(length);
            m_buffer.remove(0, length);
            return true;
        }
        if (r.headers.value("transfer-encoding") == "chunked")
            return readChunks(r.body);
        // With neither a length nor chunking, the body runs until the connection ends or nothing
        // arrives within kWaitMs.
        while (fill()) {
        }
        r.body = m_buffer;
        m_buffer.clear();
        return true;
    }

    // True when the server closed the connection (and sent nothing more).
    bool closedByServer()
    {
        // Reads until nothing arrives within kWaitMs, so against a server that keeps the
        // connection open this takes the full wait before returning false.
        while (fill()) {
        }
        return m_buffer.isEmpty() && m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // Reads to the end of the connection: true when the server closed it
    // without answering a further request (whatever else it wrote).
    bool closedWithoutAnotherAnswer()
    {
        while (fill()) {
        }
        // Only a further 200 counts as an answer, so an error answer written before the close
        // still passes.
        return !m_buffer.contains("HTTP/1.1 200") && m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    bool fill()
    {
        // Waits only when nothing is pending; false means the connection ended or kWaitMs passed
        // with no data, which ends every read loop above.
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(kWaitMs))
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }
    bool readChunks(QByteArray &body)
    {
        for (;;) {
            int lineEnd;
            while ((lineEnd = m_buffer.indexOf("\r\n")) < 0) {
                if (!fill())
                    return false;
            }
            // The size line is hexadecimal, so "1a" would mean 26 bytes.
            const int size = m_buffer.left(lineEnd).toInt(nullptr, 16);
            while (m_buffer.size() < lineEnd + 2 + size + 2) {
                if (!fill())
                    return false;
            }
            body += m_buffer.mid(lineEnd + 2, size);
            m_buffer.remove(0, lineEnd + 2 + size + 2);
            if (size == 0)
                return true;
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_connected = false;
};

// The real content server, played on a thread of its own: answers every
// request with a canned response and keeps every request (head and body).
// It never closes a connection first: the network layer sends a request
// again when the server closes just after its answer.
class Upstream : public QObject
{
public:
    QByteArray answer; // empty: requests are never answered

    // The object moves to the worker thread before that thread starts, so the queued lambda, and
    // the server and sockets it creates, all run there.
    quint16 start()
    {
        moveToThread(&m_thread);
        m_thread.start();
        // The port comes back under a standard lock, which the thread
        // sanitizer sees (a blocking queued call hands over inside QtCore);
        // held from before the call, so the thread is also ordered after
        // everything set here before.
        std::unique_lock<std::mutex> locker(m_lock);
        QMetaObject::invokeMethod(this, [this] {
            // Created inside the lambda so the server lives on the worker thread; the destructor
            // deletes it there.
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                // Sockets from nextPendingConnection are children of the server, so deleting the
                // server also closes and deletes them.
                QTcpSocket *s = m_server->nextPendingConnection();
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // Unfinished bytes wait in the socket's "got" property until the head and the
                    // body its Content-Length declares have all arrived.
                    const QByteArray got = s->property("got").toByteArray() + s->readAll();
                    s->setProperty("got", got);
                    const int headEnd = got.indexOf("\r\n\r\n");
                    if (headEnd < 0)
                        return;
                    int length = 0;
                    for (const QByteArray &line : got.left(headEnd).split('\n')) {
                        // "content-length:" has 15 characters, so mid(15) leaves the value:
                        // "Content-Length: 4" gives 4; with no such line the body is taken as
                        // empty.
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toInt();
                    }
                    if (got.size() < headEnd + 4 + length)
                        return;
                    // The whole buffer is recorded as one request and the property cleared for the
                    // next request on this connection.
                    s->setProperty("got", QByteArray());
                    {
                        std::lock_guard<std::mutex> locker(m_lock);
                        // The lock covers only the append, since requests() copies the list from
                        // the test thread.
                        m_requests.append(got);
                    }
                    // answer is read only here, on the worker thread; tests set it before start().
                    s->write(answer);
                });
            });
            // Any free loopback port; if listening fails, serverPort() is 0 and start() returns 0.
            m_server->listen(QHostAddress::LocalHost);
            // start() holds m_lock until wait() releases it, so this runs only once the caller
            // waits, and the predicate then sees m_listening true.
            std::lock_guard<std::mutex> listened(m_lock);
            m_port = m_server->serverPort();
            m_listening = true;
            m_listened.notify_all();
        }, Qt::QueuedConnection);
        // The predicate guards against a wake-up before m_listening is set.
        m_listened.wait(locker, [this] { return m_listening; });
        return m_port;
    }
    ~Upstream() override
    {
        // The server and its child sockets are deleted on their own thread, blocking until done,
        // and only then is the thread stopped.
        QMetaObject::invokeMethod(this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Returns a copy taken under the lock, so the test can inspect it while the worker still
    // records.
    QList<QByteArray> requests()
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_requests;
    }

private:
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    std::mutex m_lock; // standard: the thread sanitizer sees it
    std::condition_variable m_listened;
    bool m_listening = false;
    quint16 m_port = 0; // 0: listening failed
    QList<QByteArray> m_requests;
};

// Gives every connection the same owner.
class FixedOwner : public SocketOwners
{
public:
    FixedOwner(Lookup lookup, uid_t user) : m_lookup(lookup), m_user(user) {}
    // Sets the uid only for Found; for NotFound and Unavailable the caller's uid is left as it
    // was.
    Lookup ownerOf(const sockaddr_in &, const sockaddr_in &, uid_t *uid) const override
    {
        if (m_lookup == Lookup::Found)
            *uid = m_user;
        return m_lookup;
    }

private:
    const Lookup m_lookup;
    const uid_t m_user;
};

// The listener closes on return, so the port has no listener again; m_host names it, and relays of
// m_server are expected to end in 502.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}

// Collects every Cookie line of a request head, matched case-insensitively, one per LF-ended line:
// "Cookie: s=1\r\n" gives "Cookie: s=1\n", and a head without one gives an empty array.
QByteArray cookieLines(const QByteArray &requestHead)
{
    QByteArray lines;
    for (const QByteArray &line : requestHead.split('\n')) {
        if (line.toLower().startsWith("cookie:"))
            lines += line.trimmed() + '\n';
    }
    return lines;
}
} // namespace

// Lets the enum be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(SocketOwners::Lookup)

class TestContentServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void onlyTheContentHost_data();
    void onlyTheContentHost();
    void bodyFraming_data();
    void bodyFraming();
    void keepAliveServesSeveral();
    void pipelinedInOrder();
    void pipelinedAnswersWaitForTheReader();
    void leadingBlankLinesDoNotStall();
    void oversizedHeadIsRefused();
    void survivesGarbage_data();
    void survivesGarbage();
    void idleConnectionsAreDropped_data();
    void idleConnectionsAreDropped();
    void connectionLimitHolds();
    void servesOnlyItsOwnUser_data();
    void servesOnlyItsOwnUser();
    void foreignConnectionsTakeNoPlace();
    void trickledHeadsAreCut_data();
    void trickledHeadsAreCut();
    void relaysUpstream_data();
    void relaysUpstream();
    void relaysRequestBody();
    void relaysOnlyWellFormedHeaderLines_data();
    void relaysOnlyWellFormedHeaderLines();
    void relaysOnlyServedMethods_data();
    void relaysOnlyServedMethods();
    void stopsWhileRelaying_data();
    void stopsWhileRelaying();
    void relayPassesSetCookieBack();
    void relayKeepsNoCookies();
    void relayedAnswerWaitsForTheReader();
    void bodiesShareOneBudget();
    void portInUseIsReported();
    void hostResolverFlag();

private:
    std::unique_ptr<ContentServer> makeServer(const QString &host, const ContentLimits &limits = ContentLimits(),
                                              std::shared_ptr<const SocketOwners> owners = nullptr);
    // A request head for path with m_host as Host, the extra header lines in more (each ending in
    // CRLF), and the closing blank line.
    QByteArray get(const QByteArray &path, const QByteArray &more = QByteArray()) const;

    QTemporaryDir m_dir;
    QString m_host; // content host of m_server: a closed port, so nothing is relayed
    std::unique_ptr<ContentServer> m_server;
};

// Every server shares the pack and application folder in m_dir; null comes back when start()
// fails, so callers check the pointer.
std::unique_ptr<ContentServer> TestContentServer::makeServer(const QString &host, const ContentLimits &limits,
                                                             std::shared_ptr<const SocketOwners> owners)
{
    ContentMapping::Settings settings;
    settings.host = host;
    settings.editionName = "Tavro";
    settings.appFolder = m_dir.filePath("app");
    settings.themeRoot = settings.appFolder + "/theme";
    auto server = std::make_unique<ContentServer>(settings, limits, std::move(owners));
    server->loadPack(m_dir.filePath("theme.pak"));
    if (!server->start())
        return nullptr;
    return server;
}

QByteArray TestContentServer::get(const QByteArray &path, const QByteArray &more) const
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + m_host.toUtf8() + "\r\n" + more + "\r\n";
}

// The application folder holds no screen images, so a screen-image address falls through to the
// relay; screen_out.png lies beside it for the traversal row.
void TestContentServer::initTestCase()
{
    QVERIFY(QDir().mkpath(m_dir.filePath("app")));
    QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(m_dir.filePath("screen_out.png"), "PNG"));
    QVERIFY(packbytes::write(m_dir.filePath("theme.pak"),
                             packbytes::build({{"theme/Tavro/client.html", "client"},
                                               {"theme/Tavro/big.html", kBig},
                                               {"theme/Tavro/sound/a.mp3", "mp3data"}})));
    // Requests to m_server carry this exact host and port in their Host lines.
    m_host = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    m_server = makeServer(m_host);
    QVERIFY(m_server);
    QVERIFY(m_server->port() != 0);
}

void TestContentServer::answers_data()
{
    QTest::addColumn<QByteArray>("request"); // "{host}" stands for the content host
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("closes");

    // The two content types the answers carry: pages from the pack and the server's own plain-text
    // error answers.
    const QByteArray html = "text/html";
    const QByteArray plain = "text/plain; charset=utf-8";
    // HTTP/1.1 keeps the connection and 1.0 closes it unless Connection says otherwise; bare LF
    // line ends are accepted too.
    QTest::newRow("local page, 1.1 keeps the connection")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\n\r\n") << 200 << html
        << QByteArray("client") << false;
    QTest::newRow("Connection: close")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n") << 200
        << html << QByteArray("client") << true;
    QTest::newRow("1.0 closes") << QByteArray("GET /local/Tavro/client.html HTTP/1.0\r\nHost: {host}\r\n\r\n")
                                << 200 << html << QByteArray("client") << true;
    QTest::newRow("1.0 with keep-alive stays")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.0\r\nHost: {host}\r\nConnection: keep-alive\r\n\r\n")
        << 200 << html << QByteArray("client") << false;
    QTest::newRow("bare LF line ends")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\nHost: {host}\n\n") << 200 << html
        << QByteArray("client") << false;
    QTest::newRow("sound")
        << QByteArray("GET /local/Tavro/sound/a.mp3 HTTP/1.1\r\nHost: {host}\r\n\r\n") << 200
        << QByteArray("audio/mpeg") << QByteArray("mp3data") << false;
    // /api/list is not in the pack, so it is relayed to the closed port, answered 502, and the
    // connection closes.
    QTest::newRow("unmapped address, content server unreachable")
        << QByteArray("GET /api/list HTTP/1.1\r\nHost: {host}\r\n\r\n") << 502 << plain
        << QByteArray("content server unreachable\n") << true;
    // A refused screen image is not read from disk; like any unmapped address it goes to the relay
    // and ends in 502.
    QTest::newRow("screen image outside the application folder is not read")
        << QByteArray("GET /local/..%2Fscreen_out.png HTTP/1.1\r\nHost: {host}\r\n\r\n") << 502 << plain
        << QByteArray("content server unreachable\n") << true;
    // A target in absolute form, with scheme and host, is refused as malformed.
    QTest::newRow("absolute-form target") << QByteArray("GET http://{host}/ HTTP/1.1\r\nHost: {host}\r\n\r\n")
                                          << 400 << plain << QByteArray("malformed request\n") << true;
    // A declared length of 100000000 is refused from the head with 413, without the body being
    // awaited.
    QTest::newRow("body too large")
        << QByteArray("POST /api/up HTTP/1.1\r\nHost: {host}\r\nContent-Length: 100000000\r\n\r\n") << 413
        << plain << QByteArray("request too large\n") << true;
}

void TestContentServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, closes);

    Client client(m_server->port());
    QVERIFY(client.connected());
    // replace changes the fetched copy in place, putting m_host where {host} stands.
    client.send(request.replace("{host}", m_host.toUtf8()));
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    QCOMPARE(r.headers.value("content-type"), contentType);
    QCOMPARE(r.body, body);
    // Every answer, error or not, carries a Content-Length equal to its body.
    QCOMPARE(r.headers.value("content-length").toInt(), body.size());
    // A closing row must see the server end the connection; any other must still serve a second
    // request on it.
    if (closes) {
        QVERIFY(client.closedByServer());
    } else {
        client.send(get("/local/Tavro/client.html"));
        Response again;
        QVERIFY(client.read(again));
        QCOMPARE(again.body, QByteArray("client"));
    }
}

void TestContentServer::onlyTheContentHost_data()
{
    QTest::addColumn<QByteArray>("hostLines"); // header lines naming the host
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("status");

    const QByteArray host = TAVRO_CONTENT_HOST;
    // Host names match whatever their case, and an explicit port is accepted only as 80, so 8080
    // and 443 get 421.
    QTest::newRow("the content host") << "Host: " + host + "\r\n" << QByteArray("1.1") << 200;
    QTest::newRow("in capitals") << "Host: " + host.toUpper() + "\r\n" << QByteArray("1.1") << 200;
    QTest::newRow("port 80") << "Host: " + host + ":80\r\n" << QByteArray("1.1") << 200;
    QTest::newRow("1.0 with the host") << "Host: " + host + "\r\n" << QByteArray("1.0") << 200;
    QTest::newRow("another port") << "Host: " + host + ":8080\r\n" << QByteArray("1.1") << 421;
    QTest::newRow("port 443") << "Host: " + host + ":443\r\n" << QByteArray("1.1") << 421;
    // Another name, a name that only begins with the host, and the loopback address all get 421.
    QTest::newRow("a rebound name") << QByteArray("Host: attacker.example\r\n") << QByteArray("1.1") << 421;
    QTest::newRow("the host as a prefix") << "Host: " + host + ".attacker.example\r\n" << QByteArray("1.1") << 421;
    QTest::newRow("the loopback address") << QByteArray("Host: 127.0.0.1\r\n") << QByteArray("1.1") << 421;
    // HTTP/1.1 requires one; the library's strict mode refuses its lack.
    QTest::newRow("no Host") << QByteArray() << QByteArray("1.1") << 400;
    // Without Host, HTTP/1.1 is refused as malformed with 400, while 1.0 passes that check and
    // fails the host check with 421.
    QTest::newRow("no Host, 1.0") << QByteArray() << QByteArray("1.0") << 421;
    // Two Host lines are malformed even when the first one matches.
    QTest::newRow("two Host lines") << "Host: " + host + "\r\nHost: attacker.example\r\n" << QByteArray("1.1")
                                    << 400;
}

void TestContentServer::onlyTheContentHost()
{
    QFETCH(QByteArray, hostLines);
    QFETCH(QByteArray, version);
    QFETCH(int, status);

    // Built with the named host rather than m_host; the requested page comes from the pack, so
    // nothing is relayed.
    const auto server = makeServer(TAVRO_CONTENT_HOST);
    QVERIFY(server);
    Client client(server->port());
    QVERIFY(client.connected());
    client.send("GET /local/Tavro/client.html HTTP/" + version + "\r\n" + hostLines
                + "Connection: keep-alive\r\n\r\n");
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    if (status == 200) {
        QCOMPARE(r.body, QByteArray("client"));
    } else {
        // A refusal never carries the page, and the connection ends without anything after it
        // being answered.
        QVERIFY(r.body != "client");
        // (The library's own refusal of a missing Host comes twice.)
        QVERIFY(client.closedWithoutAnotherAnswer());
    }
}

void TestContentServer::bodyFraming_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");

    // Exactly one plain decimal length is accepted; a repeat, even of the same value, a list, a
    // sign or trailing characters get 400.
    QTest::newRow("one length") << QByteArray("Content-Length: 4\r\n") << 200;
    QTest::newRow("two equal lengths") << QByteArray("Content-Length: 4\r\nContent-Length: 4\r\n") << 400;
    QTest::newRow("two lengths") << QByteArray("Content-Length: 4\r\nContent-Length: 40\r\n") << 400;
    QTest::newRow("two lengths in one line") << QByteArray("Content-Length: 4, 4\r\n") << 400;
    QTest::newRow("signed +") << QByteArray("Content-Length: +4\r\n") << 400;
    QTest::newRow("signed -") << QByteArray("Content-Length: -4\r\n") << 400;
    QTest::newRow("not a number") << QByteArray("Content-Length: 4x\r\n") << 400;
    // Chunked transfer coding gets 501, even beside a length.
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << 501;
    QTest::newRow("chunked and a length") << QByteArray("Transfer-Encoding: chunked\r\nContent-Length: 4\r\n")
                                          << 501;
}

void TestContentServer::bodyFraming()
{
    QFETCH(QByteArray, headers);
    QFETCH(int, status);

    // A refused request's body must not be read as a request of its own.
    Client client(m_server->port());
    QVERIFY(client.connected());
    // The 4 bytes "body" follow the head and a GET for a.mp3 follows them: with a length of 4 the
    // GET is answered next with mp3data, while a refusal closes the connection before that GET is
    // answered.
    client.send("POST /local/Tavro/client.html HTTP/1.1\r\nHost: " + m_host.toUtf8() + "\r\n" + headers
                + "\r\nbody" + get("/local/Tavro/sound/a.mp3"));
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    if (status == 200) {
        QCOMPARE(r.body, QByteArray("client"));
        Response next;
        QVERIFY(client.read(next));
        QCOMPARE(next.body, QByteArray("mp3data"));
    } else {
        QVERIFY(client.closedWithoutAnotherAnswer());
    }
}

void TestContentServer::keepAliveServesSeveral()
{
    Client client(m_server->port());
    QVERIFY(client.connected());
    // Three requests in turn on one connection, each answered in full before the next is sent.
    for (int i = 0; i < 3; ++i) {
        client.send(get("/local/Tavro/client.html"));
        Response r;
        QVERIFY(client.read(r));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("client"));
    }
    // The HEAD answer announces 7 bytes, the length of "mp3data", and accept-ranges bytes.
    client.send("HEAD /local/Tavro/sound/a.mp3 HTTP/1.1\r\nHost: " + m_host.toUtf8() + "\r\n\r\n");
    Response head;
    // headOnly keeps read() from waiting for the 7 bytes the head announces.
    QVERIFY(client.read(head, true));
    QCOMPARE(head.headers.value("content-length"), QByteArray("7"));
    QCOMPARE(head.headers.value("accept-ranges"), QByteArray("bytes"));
    // No body bytes came after the head.
    client.send(get("/local/Tavro/client.html"));
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.body, QByteArray("client"));
}

void TestContentServer::pipelinedInOrder()
{
    Client client(m_server->port());
    QVERIFY(client.connected());
    // Three requests in a single write; answers must come back in order, and Connection: close on
    // the third makes the server close after it.
    client.send(get("/local/Tavro/client.html") + get("/local/Tavro/sound/a.mp3")
                + get("/local/Tavro/client.html", "Connection: close\r\n"));
    Response a, b, c;
    QVERIFY(client.read(a));
    QVERIFY(client.read(b));
    QVERIFY(client.read(c));
    QCOMPARE(a.body, QByteArray("client"));
    QCOMPARE(b.body, QByteArray("mp3data"));
    QCOMPARE(c.body, QByteArray("client"));
    QVERIFY(client.closedByServer());
}

void TestContentServer::pipelinedAnswersWaitForTheReader()
{
    // 400 answers of 64 KiB are due, far more than the sockets hold; the
    // server must hold one at a time, not all of them.
    const auto server = makeServer(m_host);
    QVERIFY(server);
    constexpr int kRequests = 400;
    // A 64 KiB receive buffer keeps what the sockets absorb small beside 400 answers of 64 KiB, 25
    // MiB in all.
    Client client(server->port(), 64 * 1024);
    QVERIFY(client.connected());
    QByteArray requests;
    for (int i = 0; i < kRequests; ++i)
        requests += get("/local/Tavro/big.html");
    // socket().write returns at once, unlike send(), which waits until the system has taken every
    // byte.
    client.socket().write(requests);
    // The server gets stuck with an answer the client does not take.
    QTRY_VERIFY_WITH_TIMEOUT(server->bufferedBytes() > 0, kWaitMs);
    // At most two answers of kBig, 128 KiB, may sit with the server at this point.
    QVERIFY(server->bufferedBytes() <= 2 * kBig.size());

    for (int i = 0; i < kRequests; ++i) {
        Response r;
        QVERIFY(client.read(r));
        QCOMPARE(r.body.size(), kBig.size());
    }
    // The peak over the whole exchange stays within the same two answers.
    QVERIFY2(server->peakBufferedBytes() <= 2 * kBig.size(),
             qPrintable(QString::number(server->peakBufferedBytes())));
    // Once every answer is read, the server holds no bytes.
    QTRY_COMPARE_WITH_TIMEOUT(server->bufferedBytes(), qint64(0), kWaitMs);
}

void TestContentServer::leadingBlankLinesDoNotStall()
{
    // Megabytes of blank lines before a request are read once, not again
    // for every line: another client is answered meanwhile, and the
    // flooding client gets an answer or is refused.
    Client flood(m_server->port());
    QVERIFY(flood.connected());
    // 4 Mi copies of CRLF, 8 MiB in all, precede a real request.
    flood.send(QByteArray("\r\n").repeated(4 * 1024 * 1024) + get("/local/Tavro/client.html"));

    // A second client is answered while the first one's blank lines are still coming in.
    Client other(m_server->port());
    QVERIFY(other.connected());
    other.send(get("/local/Tavro/client.html"));
    Response r;
    QVERIFY(other.read(r));
    QCOMPARE(r.body, QByteArray("client"));

    Response answer;
    // The flooding client may be answered with 200 or a 4xx, or simply closed.
    if (flood.read(answer))
        QVERIFY2(answer.status == 200 || (answer.status >= 400 && answer.status < 500),
                 qPrintable(QString::number(answer.status)));
    else
        QVERIFY(flood.closedByServer());
}

void TestContentServer::oversizedHeadIsRefused()
{
    Client client(m_server->port());
    QVERIFY(client.connected());
    // One header line of 40000 letters makes the head too large: 431, then the connection closes.
    client.send(get("/local/Tavro/client.html", "X-Long: " + QByteArray(40000, 'a') + "\r\n"));
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, 431);
    QVERIFY(client.closedByServer());
}

void TestContentServer::survivesGarbage_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray noise;
    // A fixed byte sequence, i * 7919 + 13 modulo 256, 70000 bytes long, so every run sends the
    // same noise.
    for (int i = 0; i < 70000; ++i)
        noise.append(char((i * 7919 + 13) % 256));
    QTest::newRow("noise") << noise;
    // A line that is no request line, and NUL bytes, each followed by a blank line; the NUL row
    // gives its length 7 so the NULs are kept.
    QTest::newRow("garbage line") << QByteArray("hello\r\n\r\n");
    QTest::newRow("NUL bytes") << QByteArray("\0\0\0\r\n\r\n", 7);
    // The start of a TLS handshake: https is not served.
    QTest::newRow("TLS") << QByteArray::fromHex("16030100a5010000a10303") + QByteArray(160, '\x01');
}

void TestContentServer::survivesGarbage()
{
    QFETCH(QByteArray, bytes);
    {
        // A 400 answer or none; the connection ends (at the latest when it
        // has been idle too long) and the server lives on.
        Client client(m_server->port());
        QVERIFY(client.connected());
        client.send(bytes);
        Response r;
        // Any answer must be 400; no answer at all is accepted too.
        if (client.read(r))
            QCOMPARE(r.status, 400);
        QVERIFY(client.closedWithoutAnotherAnswer());
    }
    // A fresh connection after the garbage one shows the server still serves.
    Client after(m_server->port());
    QVERIFY(after.connected());
    after.send(get("/local/Tavro/client.html"));
    Response r;
    QVERIFY(after.read(r));
    QCOMPARE(r.body, QByteArray("client"));
}

void TestContentServer::idleConnectionsAreDropped_data()
{
    QTest::addColumn<QByteArray>("sent"); // "{host}" stands for the content host

    // One row for each phase a connection can stall in: before the request line, within it, within
    // the head, within a declared body of 10 bytes of which 3 came, and idle after a full answer.
    QTest::newRow("nothing sent") << QByteArray();
    QTest::newRow("half a request line") << QByteArray("GET /local/Tav");
    QTest::newRow("head not finished") << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\n");
    QTest::newRow("body not finished")
        << QByteArray("POST /api/up HTTP/1.1\r\nHost: {host}\r\nContent-Length: 10\r\n\r\nabc");
    QTest::newRow("idle after an answer")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\n\r\n");
}

void TestContentServer::idleConnectionsAreDropped()
{
    QFETCH(QByteArray, sent);
    // The default idle timeout must be shorter than the guard wait, or the drop could not be seen.
    QVERIFY(ContentLimits().idleTimeoutSeconds * 1000 < unsigned(kWaitMs));

    Client client(m_server->port());
    QVERIFY(client.connected());
    client.send(sent.replace("{host}", m_host.toUtf8()));
    // Rows that sent a whole request read its answer first, so only the time after it counts as
    // idle.
    if (sent.endsWith("\r\n\r\n")) {
        Response r;
        QVERIFY(client.read(r));
        QCOMPARE(r.body, QByteArray("client"));
    }
    // The server, not the client, must end the connection within kWaitMs.
    QSignalSpy closed(&client.socket(), &QTcpSocket::disconnected);
    QVERIFY(closed.wait(kWaitMs));
}

void TestContentServer::connectionLimitHolds()
{
    ContentLimits limits;
    limits.maxConnections = 4;
    limits.idleTimeoutSeconds = 600; // only the limit closes connections here
    const auto server = makeServer(m_host, limits);
    QVERIFY(server);

    constexpr int kExtra = 3;
    std::vector<std::unique_ptr<Client>> clients;
    // 4 + 3 = 7 connections, each constructor waiting for its own connect.
    for (unsigned i = 0; i < limits.maxConnections + kExtra; ++i) {
        clients.push_back(std::make_unique<Client>(server->port()));
        QVERIFY(clients.back()->connected());
    }
    auto closedCount = [&clients] {
        int closed = 0;
        for (auto &c : clients) {
            // A zero wait handles pending socket events, so a close by the server shows in the
            // state.
            c->socket().waitForReadyRead(0); // notices a close
            if (c->socket().state() != QAbstractSocket::ConnectedState)
                ++closed;
        }
        return closed;
    };
    // Exactly the three connections over the limit are closed, and no more.
    QTRY_COMPARE_WITH_TIMEOUT(closedCount(), kExtra, kWaitMs);
    // The connections within the limit still serve.
    for (unsigned i = 0; i < limits.maxConnections; ++i) {
        clients[i]->send(get("/local/Tavro/client.html"));
        Response r;
        QVERIFY(clients[i]->read(r));
        QCOMPARE(r.body, QByteArray("client"));
    }
    // A freed place is taken again.
    clients.front()->socket().disconnectFromHost();
    // Deleting the client closes its socket here; the server learns of the close only later.
    clients.front().reset();
    // (Until the server has seen the close, a new connection is over the
    // limit and closed; each try's own connection counts until it is seen
    // closed too, so the first success ends the tries.)
    const auto servesAnother = [&server, this] {
        // Each try's Client is destroyed when the lambda returns, which closes its connection.
        Client next(server->port());
        next.send(get("/local/Tavro/client.html"));
        Response r;
        return next.read(r) && r.body == "client";
    };
    bool served = false;
    // served latches at the first success, so QTRY stops calling servesAnother and opens no more
    // connections.
    QTRY_VERIFY_WITH_TIMEOUT(served || (served = servesAnother()), kWaitMs);
}

void TestContentServer::servesOnlyItsOwnUser_data()
{
    QTest::addColumn<SocketOwners::Lookup>("lookup");
    QTest::addColumn<bool>("foreign"); // the owner found is another user
    QTest::addColumn<bool>("served");

    // Found with this process's user is served; Found with another user and NotFound are closed
    // unanswered; Unavailable is served.
    QTest::newRow("own user") << SocketOwners::Lookup::Found << false << true;
    QTest::newRow("another user") << SocketOwners::Lookup::Found << true << false;
    QTest::newRow("client socket gone") << SocketOwners::Lookup::NotFound << false << false;
    QTest::newRow("owners cannot be asked: served, under the head deadline")
        << SocketOwners::Lookup::Unavailable << false << true;
}

void TestContentServer::servesOnlyItsOwnUser()
{
    QFETCH(SocketOwners::Lookup, lookup);
    QFETCH(bool, foreign);
    QFETCH(bool, served);

    // The uid FixedOwner reports: this process's effective uid, or ForeignSockets::foreignUser()
    // for the foreign row.
    const uid_t user = foreign ? ForeignSockets::foreignUser() : geteuid();
    // Every connection gets the same lookup result, whatever its addresses.
    const auto server = makeServer(m_host, ContentLimits(), std::make_shared<FixedOwner>(lookup, user));
    QVERIFY(server);
    Client client(server->port());
    client.send(get("/local/Tavro/client.html"));
    if (served) {
        Response r;
        QVERIFY(client.read(r));
        QCOMPARE(r.body, QByteArray("client"));
    } else {
        QVERIFY(client.closedByServer());
    }
}

void TestContentServer::foreignConnectionsTakeNoPlace()
{
    // Another user's half-sent requests are closed as they arrive, however
    // many, and leave every place to Tavro's own clients.
    ContentLimits limits;
    limits.maxConnections = 4;
    limits.idleTimeoutSeconds = 600;
    limits.headDeadlineSeconds = 600;
    const auto owners = std::make_shared<ForeignSockets>();
    const auto server = makeServer(m_host, limits, owners);
    QVERIFY(server);

    std::vector<std::unique_ptr<QTcpSocket>> foreign;
    // Twice the limit, 8 foreign connections, each left with half a head.
    for (unsigned i = 0; i < 2 * limits.maxConnections; ++i) {
        foreign.push_back(owners->connectForeign(server->port()));
        QVERIFY(foreign.back());
        foreign.back()->write("GET /local/Tavro/client.html HTTP/1.1\r\nHost: ");
    }
    std::vector<std::unique_ptr<Client>> own;
    // Then the whole limit of 4 own clients, each of which must still be served.
    for (unsigned i = 0; i < limits.maxConnections; ++i) {
        own.push_back(std::make_unique<Client>(server->port()));
        own.back()->send(get("/local/Tavro/client.html"));
        Response r;
        QVERIFY(own.back()->read(r));
        QCOMPARE(r.body, QByteArray("client"));
    }
    // Every foreign connection ends without having received a single byte.
    for (auto &socket : foreign) {
        if (socket->state() != QAbstractSocket::UnconnectedState)
            QVERIFY(socket->waitForDisconnected(kWaitMs));
        QCOMPARE(socket->bytesAvailable(), qint64(0));
    }
}

void TestContentServer::trickledHeadsAreCut_data()
{
    QTest::addColumn<QByteArray>("before"); // "{host}" stands for the content host

    QTest::newRow("the first head") << QByteArray();
    QTest::newRow("a head after an answer")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\n\r\n");
}

void TestContentServer::trickledHeadsAreCut()
{
    // A client that keeps sending its head a byte at a time is never idle;
    // it is closed once its head is late, whatever it still sends.
    QFETCH(QByteArray, before);
    // An idle timeout of 600 s rules out the idle drop, leaving the 1 s head deadline as the only
    // cause of a close.
    ContentLimits limits;
    limits.idleTimeoutSeconds = 600;
    limits.headDeadlineSeconds = 1;
    const auto server = makeServer(m_host, limits);
    QVERIFY(server);

    Client client(server->port());
    QVERIFY(client.connected());
    if (!before.isEmpty()) {
        // In the second row a full request is answered first, so the trickled head is the
        // connection's second.
        client.send(before.replace("{host}", m_host.toUtf8()));
        Response r;
        QVERIFY(client.read(r));
        QCOMPARE(r.body, QByteArray("client"));
    }
    // The head stops inside a header value, so the server holds an unfinished head from here on.
    client.send("GET /local/Tavro/client.html HTTP/1.1\r\nHost: " + m_host.toUtf8() + "\r\nX-Slow: ");
    // A byte every 100 ms, until the server closes the connection (or the
    // guard against a hang runs out).
    for (int sent = 0; sent < kWaitMs / 100 && client.socket().state() == QAbstractSocket::ConnectedState; ++sent) {
        client.socket().write("a");
        client.socket().waitForDisconnected(100);
    }
    // The close comes without an answer to the unfinished request.
    QVERIFY(client.closedWithoutAnotherAnswer());
}

void TestContentServer::relaysUpstream_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");   // name=value expected in the relayed answer
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("chunked");

    // X-Up shows that upstream headers travel back to the client.
    QTest::newRow("200 with length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Up: yes\r\n\r\nhello")
        << 200 << QByteArray("x-up=yes") << QByteArray("hello") << false;
    QTest::newRow("404 is an answer too")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n\r\ngone") << 404
        << QByteArray("content-type=text/plain") << QByteArray("gone") << false;
    // Upstream's chunked answer reaches the client still chunked, with its chunks joined into the
    // same body.
    QTest::newRow("length unknown: chunked to the page")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Up: stream\r\n\r\n"
                      "9\r\nstreamed \r\n4\r\nbody\r\n0\r\n\r\n")
        << 200
        << QByteArray("x-up=stream") << QByteArray("streamed body") << true;
    // A 304 carries its ETag and no body.
    QTest::newRow("304 has no body")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n") << 304 << QByteArray("etag=\"v1\"")
        << QByteArray() << false;
    // X-Secret is named in Connection, so it is dropped: "x-secret=" splits into name "x-secret"
    // and an empty value, and value() of a missing header is empty.
    QTest::newRow("headers named in Connection stay behind")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: X-Secret\r\nX-Secret: 1\r\nContent-Length: 2\r\n\r\nok")
        << 200 << QByteArray("x-secret=") << QByteArray("ok") << false;
    // The 302 and its Location come back to the client; the server does not fetch
    // elsewhere.example itself.
    QTest::newRow("redirect is handed back, not followed")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://elsewhere.example/x\r\nContent-Length: 0\r\n\r\n")
        << 302 << QByteArray("location=http://elsewhere.example/x") << QByteArray() << false;
}

void TestContentServer::relaysUpstream()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(bool, chunked);

    // answer is set before start(), whose lock handover orders it before the worker thread reads
    // it.
    Upstream upstream;
    upstream.answer = answer;
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    // The server's own host names Upstream's port, so whatever it relays goes there.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    const auto server = makeServer(host);
    QVERIFY(server);

    Client client(server->port());
    QVERIFY(client.connected());
    // A GET with a query, a cookie and keep-alive, to an address not in the pack.
    client.send("GET /api/list?x=1 HTTP/1.1\r\nHost: " + host.toUtf8()
                + "\r\nCookie: s=1\r\nConnection: keep-alive\r\n\r\n");
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    const QList<QByteArray> nameValue = header.split('=');
    QCOMPARE(r.headers.value(nameValue[0]), nameValue[1]);
    QCOMPARE(r.body, body);
    QCOMPARE(r.headers.value("transfer-encoding") == "chunked", chunked);
    // The answer was framed exactly: the connection serves on.
    client.send("GET /local/Tavro/client.html HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n");
    Response next;
    QVERIFY(client.read(next));
    QCOMPARE(next.body, QByteArray("client"));

    // The request reached Upstream once, with its target unchanged, no Content-Length added to a
    // GET, the cookie once, and no duplicated Connection line.
    const QList<QByteArray> requests = upstream.requests();
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests[0].startsWith("GET /api/list?x=1 HTTP/1.1\r\n"));
    QVERIFY(!requests[0].toLower().contains("content-length"));
    QCOMPARE(cookieLines(requests[0]).toLower(), QByteArray("cookie: s=1\n"));
    QVERIFY(!requests[0].toLower().contains("connection: keep-alive\r\nconnection"));
}

void TestContentServer::relaysRequestBody()
{
    Upstream upstream;
    upstream.answer = "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone";
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    const auto server = makeServer(host);
    QVERIFY(server);

    // 16 + 300000 = 300016 bytes of form data, far more than one socket read takes.
    const QByteArray body = QByteArray("name=tavro&data=").append(QByteArray(300000, 'd'));
    Client client(server->port());
    QVERIFY(client.connected());
    client.send("POST /api/up?k=v HTTP/1.1\r\nHost: " + host.toUtf8()
                + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, QByteArray("done"));

    const QList<QByteArray> requests = upstream.requests();
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests[0].startsWith("POST /api/up?k=v HTTP/1.1\r\n"));
    // The body arrives at Upstream unchanged, right after the head.
    QVERIFY(requests[0].endsWith("\r\n\r\n" + body));
    QVERIFY(requests[0].toLower().contains("\r\ncontent-type: application/x-www-form-urlencoded\r\n"));
    // The body's share of the buffer is given back once the relay is done.
    QTRY_COMPARE_WITH_TIMEOUT(server->bufferedBytes(), qint64(0), kWaitMs);
}

void TestContentServer::relaysOnlyWellFormedHeaderLines_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("lines"); // header lines after Host
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("forwarded"); // a line the content server sees; empty: it sees nothing

    // What a content server that reads the lines its own way would take
    // for a second request.
    const QByteArray smuggled = "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: evil.example\r\n\r\n";
    // A Content-Length covering exactly the second request inside the body, so a server taking
    // that length reads it all as body.
    const QByteArray smuggledLength = "Content-Length: " + QByteArray::number(smuggled.size()) + "\r\n";
    const QByteArray none;
    // target defaults to /api/echo; only the NUL row sets another.
    const auto row = [](const char *name, const QByteArray &lines, const QByteArray &body, int status,
                        const QByteArray &forwarded, const QByteArray &target = "/api/echo") {
        QTest::newRow(name) << target << lines << body << status << forwarded;
    };
    // A blank or tab between a name and its colon makes the head malformed, whatever the name:
    // 400, and nothing goes out.
    row("chunked with a blank before the colon, beside a length", "transfer-encoding : chunked\r\n" + smuggledLength,
        smuggled, 400, none);
    row("chunked with a tab before the colon", "Transfer-Encoding\t: chunked\r\n" + smuggledLength, smuggled, 400,
        none);
    row("a second host with a blank before the colon", "host : evil.example\r\n", none, 400, none);
    row("a length with a blank before the colon", "Content-Length : " + QByteArray::number(smuggled.size()) + "\r\n",
        smuggled, 400, none);
    // A CR not followed by LF is refused wherever it stands in a value.
    row("a bare CR inside a value", "X-Note: a\rHost: evil.example\r\n", none, 400, none);
    row("a bare CR before more of the value", "X-Note: a\rb\r\n", none, 400, none);
    row("a bare CR ending a value", "X-Note: a\r\r\n", none, 400, none);
    // RFC 9112 5.2: obs-fold is refused. The library glues the continuation
    // onto the name before it ("transfer-encodingchunked").
    row("chunked folded onto a second line", "Transfer-Encoding:\r\n chunked\r\n" + smuggledLength, smuggled, 400,
        none);
    // Folded continuation lines are refused, whether they start with a tab, a blank, or hold
    // blanks only.
    row("a value folded onto a tabbed line", "X-Note: a\r\n\tevil\r\n", none, 400, none);
    row("a folded line of blanks only", "X-Note: a\r\n \r\n", none, 400, none);
    // RFC 9110 5.5: no NUL and no other control character in a value. The
    // library ends a text at a NUL and would pass on what comes before it.
    row("a NUL inside a value", QByteArray("X-Note: a\0evil\r\n", 16), none, 400, none);
    // The explicit lengths, 16 and 14, keep the NUL bytes inside the arrays.
    row("a NUL opening a value", QByteArray("X-Note:\0evil\r\n", 14), none, 400, none);
    row("a NUL inside the request target", "X-Note: plain\r\n", none, 400, none, QByteArray("/api/echo\0evil", 14));
    // VT, FF and DEL are control characters too and are refused in a value.
    row("a VT inside a value", "X-Note: a\vb\r\n", none, 400, none);
    row("an FF inside a value", "X-Note: a\fb\r\n", none, 400, none);
    row("a DEL inside a value", "X-Note: a\x7f" "b\r\n", none, 400, none);
    // Names must be tokens, so parentheses or a missing colon are refused.
    row("a separator in a name", "X(Note): 1\r\n", none, 400, none);
    row("a line without a colon", "X-Note\r\n", none, 400, none);
    // Served rows name the line Upstream must see, lower-cased; blanks and tabs around a value are
    // dropped, and the rarer token characters in a name pass.
    row("a plain line travels", "X-Note: plain\r\n", none, 200, "x-note: plain");
    row("blanks around a value stay behind", "X-Note: \t padded \t\r\n", none, 200, "x-note: padded");
    row("a token name with its rarer characters travels", "X-a.b_c~d!: 1\r\n", none, 200, "x-a.b_c~d!: 1");
    // RFC 9110 7.6.1: what Connection names is for this connection only.
    row("headers named in Connection stay behind", "Connection: keep-alive, X-EVIL\r\nX-Evil: 1\r\nX-Note: plain\r\n",
        none, 200, "x-note: plain");
    // Connection may come in several lines, with blanks around its names, and the names match
    // whatever their case.
    row("headers named in a second Connection line stay behind",
        "Connection: keep-alive\r\nConnection: x-evil , x-evil-too\r\nX-Evil: 1\r\nX-Evil-Too: 2\r\nX-Note: plain\r\n",
        none, 200, "x-note: plain");
}

void TestContentServer::relaysOnlyWellFormedHeaderLines()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, forwarded);

    Upstream upstream;
    upstream.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    const auto server = makeServer(host);
    QVERIFY(server);

    Client client(server->port());
    QVERIFY(client.connected());
    // The head, the blank line and the body go in one write.
    client.send("POST " + target + " HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n" + lines + "\r\n" + body);
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    // A refused request never reaches Upstream, and the connection ends without another answer.
    if (status != 200) {
        QVERIFY(client.closedWithoutAnotherAnswer());
        QCOMPARE(upstream.requests(), QList<QByteArray>());
        return;
    }
    QCOMPARE(r.body, QByteArray("ok"));
    const QList<QByteArray> requests = upstream.requests();
    QCOMPARE(requests.size(), 1);
    // Lower-cased so the expected line matches whatever case the relay writes names in.
    const QByteArray head = requests[0].toLower();
    QVERIFY2(head.contains("\r\n" + forwarded + "\r\n"), requests[0].constData());
    // None of the dropped headers, the second request or a transfer coding appears anywhere in
    // what Upstream got.
    QVERIFY2(!head.contains("evil") && !head.contains("smuggled") && !head.contains("transfer-encoding"),
             requests[0].constData());
}

void TestContentServer::relaysOnlyServedMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status"); // 200: relayed with the method as it came

    // RFC 9110 9.1: a method is a token. Anything else went out verbatim
    // on the relayed request line.
    QTest::newRow("a control character") << QByteArray("GE\x01T") << 400;
    QTest::newRow("a bare CR") << QByteArray("GE\rT") << 400;
    QTest::newRow("a separator") << QByteArray("GET:X") << 400;
    QTest::newRow("a DEL") << QByteArray("GE\x7fT") << 400;
    // Tokens the content host is never served for; names are
    // case-sensitive.
    QTest::newRow("lower case") << QByteArray("get") << 501;
    QTest::newRow("TRACE") << QByteArray("TRACE") << 501;
    QTest::newRow("CONNECT") << QByteArray("CONNECT") << 501;
    QTest::newRow("an unknown token") << QByteArray("X-CUSTOM") << 501;
    // The six methods served here are relayed with the method as written.
    for (const char *served : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
        QTest::newRow(served) << QByteArray(served) << 200;
}

void TestContentServer::relaysOnlyServedMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);

    Upstream upstream;
    upstream.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    const auto server = makeServer(host);
    QVERIFY(server);

    Client client(server->port());
    QVERIFY(client.connected());
    client.send(method + " /api/echo HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n");
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    if (status != 200) {
        QVERIFY(client.closedWithoutAnotherAnswer());
        QCOMPARE(upstream.requests(), QList<QByteArray>());
        return;
    }
    QCOMPARE(r.body, QByteArray("ok"));
    const QList<QByteArray> requests = upstream.requests();
    QCOMPARE(requests.size(), 1);
    // The relayed request line keeps the method, target and version as sent.
    QVERIFY2(requests[0].startsWith(method + " /api/echo HTTP/1.1\r\n"), requests[0].constData());
}

void TestContentServer::stopsWhileRelaying_data()
{
    QTest::addColumn<QByteArray>("answer");

    // With no answer the relay waits for a head; with half a body it has the head and 10 of 100
    // body bytes.
    QTest::newRow("no answer yet") << QByteArray();
    QTest::newRow("half a body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
}

void TestContentServer::stopsWhileRelaying()
{
    // The content server keeps the relay waiting; the responder still
    // stops, and the client's answer does not look complete.
    QFETCH(QByteArray, answer);
    Upstream upstream;
    upstream.answer = answer;
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    auto server = makeServer(host);
    QVERIFY(server);

    Client client(server->port());
    QVERIFY(client.connected());
    client.send("GET /api/slow HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n");
    // Waits until Upstream has the request, so the relay is under way when the server goes.
    QTRY_COMPARE_WITH_TIMEOUT(upstream.requests().size(), 1, kWaitMs);
    Response r;
    if (!answer.isEmpty()) {
        // Only the head is read, since 90 body bytes never come.
        QVERIFY(client.read(r, true));
        QCOMPARE(r.status, 200);
    }
    // Destroying the server stops it while the relay still waits.
    server.reset();
    if (answer.isEmpty()) {
        // Without an upstream answer the client may get a 502 or nothing at all.
        if (client.read(r))
            QCOMPARE(r.status, 502);
    }
    QVERIFY(client.closedWithoutAnotherAnswer());
}

void TestContentServer::relayPassesSetCookieBack()
{
    Upstream upstream;
    // Two Set-Cookie lines, each with its attributes.
    upstream.answer = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; HttpOnly\r\n"
                      "Content-Length: 2\r\n\r\nok";
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    const auto server = makeServer(host);
    QVERIFY(server);

    Client client(server->port());
    QVERIFY(client.connected());
    client.send("GET /api/who HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n");
    Response r;
    QVERIFY(client.read(r));
    QStringList setCookies;
    // headLines keeps both Set-Cookie lines, which the headers map would fold into the last one.
    for (const QByteArray &line : qAsConst(r.headLines)) {
        if (line.toLower().startsWith("set-cookie:"))
            setCookies << QString::fromUtf8(line.mid(11).trimmed());
    }
    // Both come back as separate lines, in order, with their attributes intact.
    QCOMPARE(setCookies, QStringList({"a=1; Path=/", "b=2; HttpOnly"}));
}

void TestContentServer::relayKeepsNoCookies()
{
    // One local client is answered with a cookie; it never travels with
    // another request, and each request's own Cookie header goes as sent.
    Upstream upstream;
    upstream.answer = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 2\r\n\r\nok";
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    const auto server = makeServer(host);
    QVERIFY(server);

    // Three clients in turn: with cookie s=1, with no Cookie header, and with s=3.
    const QList<QByteArray> cookies{"s=1", QByteArray(), "s=3"};
    for (const QByteArray &cookie : cookies) {
        Client client(server->port()); // a local client of its own each time
        QVERIFY(client.connected());
        client.send("GET /api/who HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n"
                    + (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") + "\r\n");
        Response r;
        QVERIFY(client.read(r));
        // Each client gets the Set-Cookie, yet no later request carries it.
        QCOMPARE(r.headers.value("set-cookie"), QByteArray("a=1; Path=/"));
    }

    const QList<QByteArray> requests = upstream.requests();
    QCOMPARE(requests.size(), cookies.size());
    for (int i = 0; i < cookies.size(); ++i) {
        // The empty middle row expects no Cookie line at all upstream, showing a=1 was not added.
        const QByteArray expected = cookies[i].isEmpty() ? QByteArray() : "cookie: " + cookies[i] + '\n';
        QCOMPARE(cookieLines(requests[i]).toLower(), expected);
    }
}

void TestContentServer::relayedAnswerWaitsForTheReader()
{
    // The content server sends far more than the sockets on the way hold;
    // while the client reads nothing the relay takes no more than its
    // buffer, and then the whole body arrives as the client reads it.
    Upstream upstream;
    // A 16 MiB body that Upstream writes in one go.
    const QByteArray body(16 * 1024 * 1024, 'r');
    upstream.answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(upstreamPort);
    const ContentLimits limits;
    const auto server = makeServer(host, limits);
    QVERIFY(server);

    // A small receive buffer that the system does not grow keeps what the
    // sockets hold on the client's side far below the body.
    Client client(server->port(), 64 * 1024);
    QVERIFY(client.connected());
    client.send("GET /api/big HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\n\r\n");
    // The relay holds a good part of its buffer while nobody reads (how much
    // at one moment depends on the sizes the sockets hand over).
    QTRY_VERIFY_WITH_TIMEOUT(server->bufferedBytes() >= limits.relayBufferBytes / 2, kWaitMs);

    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, 200);
    QVERIFY(r.body == body);
    // The peak over the whole transfer stays within relayBufferBytes.
    QVERIFY2(server->peakBufferedBytes() <= limits.relayBufferBytes,
             qPrintable(QString::number(server->peakBufferedBytes())));
    // Once the body is delivered, the relay holds no bytes.
    QTRY_COMPARE_WITH_TIMEOUT(server->bufferedBytes(), qint64(0), kWaitMs);
}

void TestContentServer::bodiesShareOneBudget()
{
    // Declared bodies are reserved as their heads arrive; once the budget
    // is taken, a further body is refused at once instead of being read.
    const ContentLimits limits;
    // The default budget holds exactly two declared bodies of the largest size.
    QCOMPARE(limits.maxBufferedBodyBytes, 2 * limits.maxBodyBytes);
    const auto server = makeServer(m_host);
    QVERIFY(server);
    const QByteArray head = "POST /api/up HTTP/1.1\r\nHost: " + m_host.toUtf8()
                            + "\r\nContent-Length: " + QByteArray::number(limits.maxBodyBytes) + "\r\n\r\n";

    auto first = std::make_unique<Client>(server->port());
    // The first client declares the largest body and sends only 7 bytes, yet its whole declared
    // size is reserved at once.
    first->send(head + "partial");
    QTRY_COMPARE_WITH_TIMEOUT(server->bufferedBytes(), limits.maxBodyBytes, kWaitMs);
    Client second(server->port());
    second.send(head);
    // A second head fills the budget.
    QTRY_COMPARE_WITH_TIMEOUT(server->bufferedBytes(), 2 * limits.maxBodyBytes, kWaitMs);

    Client third(server->port());
    third.send(head);
    Response r;
    QVERIFY(third.read(r));
    // A third head is refused with 503 and its connection closed.
    QCOMPARE(r.status, 503);
    QVERIFY(third.closedByServer());

    // A client that goes gives its share back.
    first.reset();
    // Closing the first client gives back its whole reservation.
    QTRY_COMPARE_WITH_TIMEOUT(server->bufferedBytes(), limits.maxBodyBytes, kWaitMs);
    Client fourth(server->port());
    // The fourth sends its full body, which fits in the freed share.
    fourth.send(head + QByteArray(int(limits.maxBodyBytes), 'x'));
    QVERIFY(fourth.read(r));
    QCOMPARE(r.status, 502); // read whole and relayed (to no content server)
}

void TestContentServer::portInUseIsReported()
{
    // Holds a port, so a start() on it must fail.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    ContentMapping::Settings settings;
    settings.host = m_host;
    ContentServer server(settings);
    // start() with an explicit port fails, leaving port() 0.
    QVERIFY(!server.start(taken.serverPort()));
    QCOMPARE(server.port(), quint16(0));
    // The error text begins with a fixed phrase and the address, followed by the reason.
    QVERIFY2(server.errorText().startsWith("content responder cannot listen on 127.0.0.1: "),
             qPrintable(server.errorText()));
}

void TestContentServer::hostResolverFlag()
{
    QCOMPARE(ContentServer::hostResolverFlag("content.tavro.invalid", 4242),
             QString("--host-resolver-rules=\"MAP content.tavro.invalid 127.0.0.1:4242\""));
}

QTEST_GUILESS_MAIN(TestContentServer)
#include "tst_contentserver.moc"

#include "PackBytes.h"

#include "client/browser/content/ContentServer.h"
#include "client/browser/content/HttpRequestReader.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
constexpr int kWaitMs = 15000; // guard against a hang, not a speed check

struct Response
{
    int status = 0;
    QByteArray reason;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// A blocking HTTP client on one connection that keeps bytes of pipelined
// responses for the next read.
class Client
{
public:
    explicit Client(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(kWaitMs);
    }
    bool connected() const { return m_connected; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(kWaitMs);
    }

    // Reads one response; false when the connection ended first.
    bool read(Response &r, bool headOnly = false)
    {
        int headEnd;
        while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return false;
        }
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QByteArray statusLine = lines.first().trimmed();
        r.status = statusLine.split(' ').value(1).toInt();
        r.reason = statusLine.mid(statusLine.indexOf(' ', 9) + 1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            r.headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
        }
        m_buffer.remove(0, headEnd + 4);
        if (headOnly || r.status == 204 || r.status == 304)
            return true;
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
        while (fill()) {
        }
        r.body = m_buffer;
        m_buffer.clear();
        return true;
    }

    // True when the server closed the connection (and sent nothing more).
    bool closedByServer()
    {
        while (fill()) {
        }
        return m_buffer.isEmpty() && m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // True when the connection still serves: another request is answered.
    bool stillServes()
    {
        send("GET /local/Tavro/client.html HTTP/1.1\r\n\r\n");
        Response r;
        return read(r) && r.status == 200 && r.body == "client";
    }

private:
    bool fill()
    {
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
// request with a canned response and remembers the last request's head.
class Upstream : public QObject
{
public:
    QByteArray answer;
    QByteArray lastRequest;
    QMutex lock;

    quint16 start()
    {
        moveToThread(&m_thread);
        m_thread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(this, [this, &port] {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                QTcpSocket *s = m_server->nextPendingConnection();
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray head = s->readAll();
                    QMutexLocker locker(&lock);
                    lastRequest = head;
                    s->write(answer);
                    s->disconnectFromHost();
                });
            });
            m_server->listen(QHostAddress::LocalHost);
            port = m_server->serverPort();
        }, Qt::BlockingQueuedConnection);
        return port;
    }
    ~Upstream() override
    {
        QMetaObject::invokeMethod(this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    QThread m_thread;
    QTcpServer *m_server = nullptr;
};

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}
} // namespace

class TestContentServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reader_data();
    void reader();
    void answers_data();
    void answers();
    void keepAliveServesSeveral();
    void pipelinedInOrder();
    void oversizedHeadIsRefused();
    void survivesGarbage();
    void relaysUpstream_data();
    void relaysUpstream();
    void hostResolverFlag();

private:
    std::unique_ptr<ContentServer> makeServer(const QString &host);

    QTemporaryDir m_dir;
    std::unique_ptr<ContentServer> m_server; // content host unreachable
};

std::unique_ptr<ContentServer> TestContentServer::makeServer(const QString &host)
{
    ContentMapping::Settings settings;
    settings.host = host;
    settings.editionName = "Tavro";
    settings.appFolder = m_dir.filePath("app");
    settings.themeRoot = settings.appFolder + "/theme";
    auto server = std::make_unique<ContentServer>(settings);
    server->loadPack(m_dir.filePath("theme.pak"));
    if (!server->start())
        return nullptr;
    return server;
}

void TestContentServer::initTestCase()
{
    QVERIFY(QDir().mkpath(m_dir.filePath("app")));
    QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(m_dir.filePath("screen_out.png"), "PNG"));
    QVERIFY(packbytes::write(m_dir.filePath("theme.pak"),
                             packbytes::build({{"theme/Tavro/client.html", "client"},
                                               {"theme/Tavro/sound/a.mp3", "mp3data"}})));
    m_server = makeServer(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    QVERIFY(m_server);
    QVERIFY(m_server->port() != 0);
}

void TestContentServer::reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state"); // 0 need more, 1 ready, 2 failed
    QTest::addColumn<int>("errorStatus");

    QTest::newRow("complete GET") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r\n") << 1 << 0;
    QTest::newRow("head not finished") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n") << 0 << 0;
    QTest::newRow("body not complete") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab") << 0 << 0;
    QTest::newRow("body complete") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab") << 1 << 0;
    QTest::newRow("two words") << QByteArray("GET /\r\n\r\n") << 2 << 400;
    QTest::newRow("target without slash") << QByteArray("GET x HTTP/1.1\r\n\r\n") << 2 << 400;
    QTest::newRow("control byte in target") << QByteArray("GET /\x01 HTTP/1.1\r\n\r\n") << 2 << 400;
    QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 2 << 505;
    QTest::newRow("HTTP/1.2") << QByteArray("GET / HTTP/1.2\r\n\r\n") << 2 << 505;
    QTest::newRow("not HTTP") << QByteArray("GET / FTP/1.1\r\n\r\n") << 2 << 400;
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n") << 2 << 400;
    QTest::newRow("negative length") << QByteArray("GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 2 << 400;
    QTest::newRow("length not a number") << QByteArray("GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n") << 2 << 400;
    QTest::newRow("chunked body") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 2 << 501;
    QTest::newRow("body over the bound")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n") << 2 << 413;
    QTest::newRow("head over the bound") << QByteArray(20000, 'a') << 2 << 431;
}

void TestContentServer::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, errorStatus);
    HttpRequestReader reader;
    reader.feed(bytes);
    HttpRequest request;
    QCOMPARE(int(reader.next(request)), state);
    QCOMPARE(reader.errorStatus(), errorStatus);
}

void TestContentServer::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("closes");

    const QByteArray html = "text/html";
    QTest::newRow("local page, 1.1 keeps the connection")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nHost: x\r\n\r\n") << 200 << QByteArray("OK")
        << html << QByteArray("client") << false;
    QTest::newRow("Connection: close")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nConnection: close\r\n\r\n") << 200
        << QByteArray("OK") << html << QByteArray("client") << true;
    QTest::newRow("1.0 closes") << QByteArray("GET /local/Tavro/client.html HTTP/1.0\r\n\r\n") << 200
                                << QByteArray("OK") << html << QByteArray("client") << true;
    QTest::newRow("1.0 with keep-alive stays")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << 200
        << QByteArray("OK") << html << QByteArray("client") << false;
    QTest::newRow("Host header decides nothing")
        << QByteArray("GET /local/Tavro/client.html HTTP/1.1\r\nHost: evil.example\r\n\r\n") << 200
        << QByteArray("OK") << html << QByteArray("client") << false;
    QTest::newRow("sound has status text ok")
        << QByteArray("GET /local/Tavro/sound/a.mp3 HTTP/1.1\r\n\r\n") << 200 << QByteArray("ok")
        << QByteArray("audio/mpeg") << QByteArray("mp3data") << false;
    QTest::newRow("unmapped address, content server unreachable")
        << QByteArray("GET /api/list HTTP/1.1\r\n\r\n") << 502 << QByteArray("Bad Gateway")
        << QByteArray("text/plain; charset=utf-8") << QByteArray("content server unreachable\n") << true;
    QTest::newRow("screen image outside the application folder is not read")
        << QByteArray("GET /local/..%2Fscreen_out.png HTTP/1.1\r\n\r\n") << 502 << QByteArray("Bad Gateway")
        << QByteArray("text/plain; charset=utf-8") << QByteArray("content server unreachable\n") << true;
    QTest::newRow("garbage line") << QByteArray("hello\r\n\r\n") << 400 << QByteArray("Bad Request")
                                  << QByteArray("text/plain; charset=utf-8") << QByteArray("malformed request\n")
                                  << true;
    QTest::newRow("absolute-form target") << QByteArray("GET http://x/ HTTP/1.1\r\n\r\n") << 400
                                          << QByteArray("Bad Request") << QByteArray("text/plain; charset=utf-8")
                                          << QByteArray("malformed request\n") << true;
    QTest::newRow("body too large")
        << QByteArray("POST /local/Tavro/client.html HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n") << 413
        << QByteArray("Payload Too Large") << QByteArray("text/plain; charset=utf-8")
        << QByteArray("malformed request\n") << true;
}

void TestContentServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, closes);

    Client client(m_server->port());
    QVERIFY(client.connected());
    client.send(request);
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    QCOMPARE(r.reason, reason);
    QCOMPARE(r.headers.value("content-type"), contentType);
    QCOMPARE(r.body, body);
    QCOMPARE(r.headers.value("content-length").toInt(), body.size());
    if (closes)
        QVERIFY(client.closedByServer());
    else
        QVERIFY(client.stillServes());
}

void TestContentServer::keepAliveServesSeveral()
{
    Client client(m_server->port());
    QVERIFY(client.connected());
    for (int i = 0; i < 3; ++i) {
        client.send("GET /local/Tavro/client.html HTTP/1.1\r\n\r\n");
        Response r;
        QVERIFY(client.read(r));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("client"));
    }
    client.send("HEAD /local/Tavro/sound/a.mp3 HTTP/1.1\r\n\r\n");
    Response head;
    QVERIFY(client.read(head, true));
    QCOMPARE(head.headers.value("content-length"), QByteArray("7"));
    QCOMPARE(head.headers.value("accept-ranges"), QByteArray("bytes"));
    QVERIFY(client.stillServes()); // no body bytes came after the head
}

void TestContentServer::pipelinedInOrder()
{
    Client client(m_server->port());
    QVERIFY(client.connected());
    // The forwarded one in the middle must not overtake or be overtaken.
    client.send("GET /local/Tavro/client.html HTTP/1.1\r\n\r\n"
                "GET /local/Tavro/sound/a.mp3 HTTP/1.1\r\n\r\n"
                "GET /local/Tavro/client.html HTTP/1.1\r\nConnection: close\r\n\r\n");
    Response a, b, c;
    QVERIFY(client.read(a));
    QVERIFY(client.read(b));
    QVERIFY(client.read(c));
    QCOMPARE(a.body, QByteArray("client"));
    QCOMPARE(b.body, QByteArray("mp3data"));
    QCOMPARE(c.body, QByteArray("client"));
    QVERIFY(client.closedByServer());
}

void TestContentServer::oversizedHeadIsRefused()
{
    Client client(m_server->port());
    QVERIFY(client.connected());
    client.send("GET /local/Tavro/client.html HTTP/1.1\r\nX-Long: " + QByteArray(40000, 'a'));
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, 431);
    QVERIFY(client.closedByServer());
}

void TestContentServer::survivesGarbage()
{
    QByteArray noise;
    for (int i = 0; i < 70000; ++i)
        noise.append(char((i * 7919 + 13) % 256));
    {
        Client client(m_server->port());
        QVERIFY(client.connected());
        client.send(noise); // any answer, or none, will do; the server must live on
    }
    {
        Client client(m_server->port());
        QVERIFY(client.connected());
        client.send(QByteArray("\0\0\0\r\n\r\n", 7));
        Response r;
        QVERIFY(client.read(r));
        QCOMPARE(r.status, 400);
    }
    Client after(m_server->port());
    QVERIFY(after.connected());
    after.send("GET /local/Tavro/client.html HTTP/1.1\r\n\r\n");
    Response r;
    QVERIFY(after.read(r));
    QCOMPARE(r.body, QByteArray("client"));
}

void TestContentServer::relaysUpstream_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");   // name=value expected in the relayed answer
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("chunked");

    QTest::newRow("200 with length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Up: yes\r\nConnection: close\r\n\r\nhello")
        << 200 << QByteArray("x-up=yes") << QByteArray("hello") << false;
    QTest::newRow("404 is an answer too")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n\r\ngone") << 404
        << QByteArray("content-type=text/plain") << QByteArray("gone") << false;
    QTest::newRow("length unknown: chunked to the page")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nX-Up: stream\r\n\r\nstreamed body") << 200
        << QByteArray("x-up=stream") << QByteArray("streamed body") << true;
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

    Upstream upstream;
    upstream.answer = answer;
    const quint16 upstreamPort = upstream.start();
    QVERIFY(upstreamPort);
    const auto server = makeServer(QStringLiteral("127.0.0.1:%1").arg(upstreamPort));
    QVERIFY(server);

    Client client(server->port());
    QVERIFY(client.connected());
    client.send("GET /api/list?x=1 HTTP/1.1\r\nCookie: s=1\r\nConnection: keep-alive\r\n\r\n");
    Response r;
    QVERIFY(client.read(r));
    QCOMPARE(r.status, status);
    const QList<QByteArray> nameValue = header.split('=');
    QCOMPARE(r.headers.value(nameValue[0]), nameValue[1]);
    QCOMPARE(r.body, body);
    QCOMPARE(r.headers.value("transfer-encoding") == "chunked", chunked);

    QMutexLocker locker(&upstream.lock);
    QVERIFY(upstream.lastRequest.startsWith("GET /api/list?x=1 HTTP/1.1\r\n"));
    QVERIFY(upstream.lastRequest.contains("\r\ncookie: s=1\r\n") || upstream.lastRequest.contains("\r\nCookie: s=1\r\n"));
    QVERIFY(!upstream.lastRequest.toLower().contains("connection: keep-alive\r\nconnection"));
}

void TestContentServer::hostResolverFlag()
{
    QCOMPARE(ContentServer::hostResolverFlag("content.tavro.invalid", 4242),
             QString("--host-resolver-rules=\"MAP content.tavro.invalid 127.0.0.1:4242\""));
}

QTEST_GUILESS_MAIN(TestContentServer)
#include "tst_contentserver.moc"

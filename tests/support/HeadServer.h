#pragma once
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

// A loopback server for tests that answer HTTP by hand: gathers each
// connection's request head up to its blank line and hands the socket and
// the request target (as the request line has it) to the handler, once a
// connection. The handler answers at once, or keeps the socket to answer
// later; reply() writes a whole closing answer.
class HeadServer
{
public:
    using Handler = std::function<void(QTcpSocket *socket, const QByteArray &target)>;

    explicit HeadServer(Handler onRequest) : m_onRequest(std::move(onRequest))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }

    // `head` (status line and headers of its own, no line end) with
    // "Cache-Control: no-store", the body's length and "Connection: close",
    // then the body; the connection closes.
    static void reply(QTcpSocket *socket, const QByteArray &head, const QByteArray &body)
    {
        socket->write(head + "\r\nCache-Control: no-store\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

private:
    void readFrom(QTcpSocket *socket)
    {
        m_requests[socket] += socket->readAll();
        const QByteArray request = m_requests.value(socket);
        if (!request.contains("\r\n\r\n"))
            return;
        m_requests.remove(socket);
        m_onRequest(socket, request.left(request.indexOf("\r\n")).split(' ').value(1));
    }

    QTcpServer m_server;
    Handler m_onRequest;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

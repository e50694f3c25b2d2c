/*
 * Listens on a loopback port the system picks, and gives each accepted socket its own heap buffer.
 * The buffer gathers bytes until the request headers end, then the request target, without its
 * query, picks a page from m_pages or falls back to the default page. The page goes out with its
 * length, and the socket is closed. url() builds addresses from the port the server got.
 */
#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A loopback HTTP server for test pages: answers GET with the page stored
// for the path, or with the default page, then closes the connection.
class PageServer
{
public:
    explicit PageServer(const QByteArray &defaultPage) : m_defaultPage(defaultPage)
    {
        // Port 0 lets the system choose a free port; url() reads it back through serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *buffer = new QByteArray;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // deleteLater after a disconnect destroys the socket, and that frees the buffer
                // with it.
                QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // A request split over several reads keeps appending until the blank line that
                    // ends its headers arrives.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
                    // "GET /a?x=1 HTTP/1.1" splits into three parts, so the path is "/a?x=1"; a
                    // line with no target falls back to "/".
                    const QByteArray path = line.size() > 1 ? line.at(1) : QByteArray("/");
                    // The query is cut at the first '?', so "/a?x=1" looks up "/a".
                    const QByteArray body = m_pages.value(path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?')), m_defaultPage);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                                  "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    // Keys are matched against the path without its query, such as "/a".
    void setPage(const QByteArray &path, const QByteArray &body) { m_pages.insert(path, body); }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    QTcpServer m_server;
    QByteArray m_defaultPage;
    QMap<QByteArray, QByteArray> m_pages;
};

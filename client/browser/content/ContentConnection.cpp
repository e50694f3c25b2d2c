#include "client/browser/content/ContentConnection.h"

#include "client/browser/content/ContentForwarder.h"
#include "client/browser/content/ContentMapping.h"
#include "client/browser/content/HttpResponse.h"

#include <QDebug>
#include <QTcpSocket>

ContentConnection::ContentConnection(QTcpSocket *socket, MappingSource mapping,
                                     QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_socket(socket), m_mapping(std::move(mapping)), m_network(network)
{
    m_socket->setParent(this);
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_forward)
            m_socket->abort();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &ContentConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_idle.start();
        if (m_closing && m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
    });
    m_idle.start();
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
}

ContentConnection::~ContentConnection()
{
    delete m_forward;
}

void ContentConnection::write(const QByteArray &bytes)
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

void ContentConnection::closeAfterWrite()
{
    m_closing = true;
    if (m_socket->bytesToWrite() == 0)
        m_socket->disconnectFromHost();
}

void ContentConnection::onReadyRead()
{
    m_idle.start();
    if (m_closing) {
        m_socket->readAll(); // nothing more is answered on this connection
        return;
    }
    m_reader.feed(m_socket->readAll());
    if (m_reader.bufferedBytes() > kMaxQueuedBytes) {
        write(HttpResponse::error(413, "request too large", false));
        closeAfterWrite();
        return;
    }
    serveQueued();
}

void ContentConnection::serveQueued()
{
    while (!m_forward && !m_closing) {
        HttpRequest request;
        switch (m_reader.next(request)) {
        case HttpRequestReader::State::NeedMore:
            return;
        case HttpRequestReader::State::Failed:
            write(HttpResponse::error(m_reader.errorStatus(), "malformed request", false));
            closeAfterWrite();
            return;
        case HttpRequestReader::State::Ready:
            serve(request);
            break;
        }
    }
}

void ContentConnection::serve(const HttpRequest &request)
{
    const std::shared_ptr<const ContentMapping> mapping = m_mapping();
    if (!mapping) {
        write(HttpResponse::error(503, "content not ready", false));
        closeAfterWrite();
        return;
    }
    // The address is always formed with the content server's own host: the
    // Host header of a local client decides nothing.
    const QString address = mapping->baseAddress() + QString::fromUtf8(request.target.mid(1));
    const ContentReply reply = mapping->map(address);
    if (!reply.handled) {
        forward(request, address);
        return;
    }
    HttpResponse::Headers headers{{"Content-Type", reply.mimeType}};
    headers += reply.headers;
    write(HttpResponse::complete(reply.status, reply.statusText, headers, reply.body,
                                 request.keepAlive(), request.method == "HEAD"));
    finishResponse(request.keepAlive());
}

void ContentConnection::finishResponse(bool keepAlive)
{
    if (!keepAlive)
        closeAfterWrite();
}

void ContentConnection::forward(const HttpRequest &request, const QString &address)
{
    const QUrl url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
    if (!url.isValid()) {
        write(HttpResponse::error(400, "bad address", false));
        closeAfterWrite();
        return;
    }
    m_forwardKeepAlive = request.keepAlive();
    m_forwardHeadOnly = request.method == "HEAD";
    m_forwardChunkable = request.minorVersion == 1;
    m_headSent = false;
    m_forward = new ContentForwarder(m_network, request, url, this);
    connect(m_forward, &ContentForwarder::started, this, &ContentConnection::onForwardStarted);
    connect(m_forward, &ContentForwarder::data, this, &ContentConnection::onForwardData);
    connect(m_forward, &ContentForwarder::done, this, &ContentConnection::onForwardDone);
}

void ContentConnection::onForwardStarted(int status, const QByteArray &text,
                                         const HttpResponse::Headers &headers, qint64 length)
{
    const bool bodiless = m_forwardHeadOnly || status == 204 || status == 304;
    if (bodiless || length >= 0)
        m_framing = HttpResponse::Framing::Length;
    else
        m_framing = m_forwardChunkable ? HttpResponse::Framing::Chunked : HttpResponse::Framing::Close;
    const qint64 declared = length >= 0 ? length : 0;
    write(HttpResponse::head(status, text, headers, m_framing, declared, m_forwardKeepAlive));
    m_headSent = true;
}

void ContentConnection::onForwardData(const QByteArray &bytes)
{
    if (m_forwardHeadOnly)
        return;
    write(m_framing == HttpResponse::Framing::Chunked ? HttpResponse::chunk(bytes) : bytes);
}

void ContentConnection::onForwardDone(bool complete)
{
    ContentForwarder *forwarder = m_forward;
    m_forward = nullptr;
    if (!complete) {
        if (!m_headSent) {
            qDebug() << "content server fetch failed:" << forwarder->errorText();
            write(HttpResponse::error(502, "content server unreachable", false));
        }
        closeAfterWrite(); // a cut-off body must not look complete
    } else {
        if (m_framing == HttpResponse::Framing::Chunked)
            write(HttpResponse::lastChunk());
        if (m_framing == HttpResponse::Framing::Close || !m_forwardKeepAlive)
            closeAfterWrite();
    }
    forwarder->deleteLater();
    if (!m_closing)
        serveQueued();
}

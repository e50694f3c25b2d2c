#include "client/browser/content/ContentForwarder.h"

#include "client/browser/content/ForwardStream.h"
#include "client/browser/content/HttpSyntax.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>

namespace {
const QList<QByteArray> &hopByHop()
{
    static const QList<QByteArray> names{"connection", "keep-alive", "proxy-connection",
                                         "proxy-authenticate", "proxy-authorization", "te",
                                         "trailer", "transfer-encoding", "upgrade"};
    return names;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The header names that the Connection lines of `headers` name (lower
// case): they concern this one connection, like the hop-by-hop headers,
// and go no further.
QSet<QByteArray> namedInConnection(const Headers &headers)
{
    QSet<QByteArray> names;
    for (const auto &h : headers) {
        if (h.first.toLower() != "connection")
            continue;
        for (const QByteArray &name : h.second.split(','))
            names.insert(name.trimmed().toLower());
    }
    return names;
}

// The request's headers as the network layer takes them: one value per
// name, repeated lines joined as HTTP joins them.
Headers joinedHeaders(const HttpRequest &request)
{
    const QSet<QByteArray> connectionOnly = namedInConnection(request.headers);
    Headers joined;
    for (const auto &h : request.headers) {
        if (!ContentForwarder::forwardsRequestHeader(h.first) || !HttpSyntax::isCleanValue(h.second)
            || connectionOnly.contains(h.first))
            continue;
        auto same = std::find_if(joined.begin(), joined.end(), [&h](const auto &j) { return j.first == h.first; });
        if (same == joined.end())
            joined.append(h);
        else
            same->second += (h.first == "cookie" ? "; " : ", ") + h.second;
    }
    return joined;
}
} // namespace

bool ContentForwarder::forwardsRequestHeader(const QByteArray &lowerName)
{
    return HttpSyntax::isToken(lowerName) && !hopByHop().contains(lowerName) && lowerName != "host"
           && lowerName != "content-length" && lowerName != "expect";
}

bool ContentForwarder::forwardsResponseHeader(const QByteArray &lowerName)
{
    return !hopByHop().contains(lowerName) && lowerName != "content-length";
}

ContentForwarder::ContentForwarder(QNetworkAccessManager *network, const HttpRequest &request, const QUrl &url,
                                   std::shared_ptr<ForwardStream> stream, QObject *parent)
    : QObject(parent), m_stream(std::move(stream))
{
    QNetworkRequest outgoing(url);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The network layer's cookie jar would be shared by every local client
    // and would replace the request's own Cookie header: it is not used.
    outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    outgoing.setTransferTimeout(kTransferTimeoutMs);
    for (const auto &h : joinedHeaders(request))
        outgoing.setRawHeader(h.first, h.second);
    // With the encoding named here the body is passed on exactly as the
    // server sent it, so its Content-Length and Content-Encoding stay true.
    if (request.header("accept-encoding").isEmpty())
        outgoing.setRawHeader("accept-encoding", "identity");

    QPointer<ContentForwarder> self(this);
    m_stream->setWake([parent, self] {
        QMetaObject::invokeMethod(parent, [self] {
            if (self)
                self->onWake();
        }, Qt::QueuedConnection);
    });

    // A request that came without a body goes without one (and without
    // "Content-Length: 0").
    const bool hasBody = !request.header("content-length").isEmpty();
    m_reply = hasBody ? network->sendCustomRequest(outgoing, request.method, request.body)
                      : network->sendCustomRequest(outgoing, request.method);
    m_reply->setReadBufferSize(kReadAheadBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &ContentForwarder::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &ContentForwarder::pump);
    connect(m_reply, &QNetworkReply::finished, this, &ContentForwarder::onFinished);
}

ContentForwarder::~ContentForwarder()
{
    m_stream->setWake(nullptr);
    if (!m_ended)
        m_stream->finish(false);
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void ContentForwarder::onMetaData()
{
    if (m_started || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_started = true;
    ForwardStream::Head head;
    head.status = status.toInt();
    const Headers received = m_reply->rawHeaderPairs();
    const QSet<QByteArray> connectionOnly = namedInConnection(received);
    for (const auto &h : received) {
        const QByteArray name = h.first.toLower();
        if (forwardsResponseHeader(name) && !connectionOnly.contains(name))
            head.headers.append(h);
    }
    bool known = false;
    const qint64 length = m_reply->rawHeader("Content-Length").toLongLong(&known);
    head.length = known && length >= 0 ? length : -1;
    m_stream->setHead(head);
}

void ContentForwarder::pump()
{
    if (m_ended || !m_reply)
        return;
    onMetaData();
    if (m_started) {
        for (;;) {
            const qint64 room = m_stream->room();
            const qint64 available = m_reply->bytesAvailable();
            if (room <= 0 || available <= 0)
                break;
            m_stream->append(m_reply->read(qMin(room, available)));
        }
    }
    // The rest of a finished fetch goes as the client makes room.
    if (m_replyFinished && (!m_started || m_reply->bytesAvailable() == 0))
        finishFetch();
}

void ContentForwarder::onFinished()
{
    m_replyFinished = true;
    pump();
}

void ContentForwarder::finishFetch()
{
    // An HTTP error status (content and server error codes) is still an
    // answer; network and protocol errors are not.
    const int error = m_reply->error();
    const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error < 300)
                             || error >= QNetworkReply::InternalServerError;
    const bool transportFailed = error != QNetworkReply::NoError && !statusError;
    if (!m_started)
        qDebug() << "content server fetch failed:" << m_reply->errorString();
    end(m_started && !transportFailed);
}

void ContentForwarder::onWake()
{
    if (m_stream->detached()) {
        end(false);
        return;
    }
    pump();
}

void ContentForwarder::end(bool complete)
{
    if (m_ended)
        return;
    m_ended = true;
    m_stream->setWake(nullptr);
    m_stream->finish(complete);
    if (m_reply) {
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    deleteLater();
}

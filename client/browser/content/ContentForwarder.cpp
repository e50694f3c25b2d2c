#include "client/browser/content/ContentForwarder.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
const QList<QByteArray> &hopByHop()
{
    static const QList<QByteArray> names{"connection", "keep-alive", "proxy-connection",
                                         "proxy-authenticate", "proxy-authorization", "te",
                                         "trailer", "transfer-encoding", "upgrade"};
    return names;
}
} // namespace

bool ContentForwarder::forwardsRequestHeader(const QByteArray &lowerName)
{
    return !hopByHop().contains(lowerName) && lowerName != "host" && lowerName != "content-length";
}

bool ContentForwarder::forwardsResponseHeader(const QByteArray &lowerName)
{
    return !hopByHop().contains(lowerName) && lowerName != "content-length";
}

ContentForwarder::ContentForwarder(QNetworkAccessManager *network, const HttpRequest &request,
                                   const QUrl &url, QObject *parent)
    : QObject(parent)
{
    QNetworkRequest outgoing(url);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    outgoing.setTransferTimeout(kTransferTimeoutMs);
    for (const auto &h : request.headers) {
        if (forwardsRequestHeader(h.first))
            outgoing.setRawHeader(h.first, h.second);
    }
    // With the encoding named here the body is passed on exactly as the
    // server sent it, so its Content-Length and Content-Encoding stay true.
    if (request.header("accept-encoding").isEmpty())
        outgoing.setRawHeader("accept-encoding", "identity");

    m_reply = network->sendCustomRequest(outgoing, request.method, request.body);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &ContentForwarder::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &ContentForwarder::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ContentForwarder::onFinished);
}

ContentForwarder::~ContentForwarder()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void ContentForwarder::onMetaData()
{
    if (m_started)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_started = true;
    HttpResponse::Headers headers;
    for (const auto &h : m_reply->rawHeaderPairs()) {
        if (forwardsResponseHeader(h.first.toLower()))
            headers.append(h);
    }
    bool known = false;
    const qint64 length = m_reply->rawHeader("Content-Length").toLongLong(&known);
    emit started(status.toInt(),
                 m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(), headers,
                 known && length >= 0 ? length : -1);
}

void ContentForwarder::onReadyRead()
{
    onMetaData();
    if (!m_started)
        return;
    const QByteArray bytes = m_reply->readAll();
    if (!bytes.isEmpty())
        emit data(bytes);
}

void ContentForwarder::onFinished()
{
    onReadyRead();
    const bool answered = m_started;
    // An HTTP error status (content and server error codes) is still an
    // answer; network and protocol errors are not.
    const int error = m_reply->error();
    const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error < 300)
                             || error >= QNetworkReply::InternalServerError;
    const bool transportFailed = error != QNetworkReply::NoError && !statusError;
    if (!answered || transportFailed)
        m_errorText = m_reply->errorString();
    m_reply->deleteLater();
    m_reply = nullptr;
    emit done(answered && !transportFailed);
}

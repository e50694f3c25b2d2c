#include "client/browser/content/ContentRelay.h"

#include "client/browser/content/ContentForwarder.h"
#include "client/browser/content/ForwardStream.h"

#include <QNetworkAccessManager>

ContentRelay::ContentRelay(QObject *parent)
    : QObject(parent),
      m_posted([this] { QMetaObject::invokeMethod(this, [this] { startPosted(); }, Qt::QueuedConnection); })
{
}

ContentRelay::~ContentRelay()
{
    stopAll();
}

QNetworkAccessManager *ContentRelay::network()
{
    // Made on first use so that it belongs to the relay thread.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void ContentRelay::start(const HttpRequest &request, const QUrl &url, const std::shared_ptr<ForwardStream> &stream)
{
    new ContentForwarder(network(), request, url, stream, this);
}

void ContentRelay::post(const HttpRequest &request, const QUrl &url, const std::shared_ptr<ForwardStream> &stream)
{
    m_posted.push({request, url, stream});
}

void ContentRelay::startPosted()
{
    for (const Posted &p : m_posted.takeAll())
        start(p.request, p.url, p.stream);
}

void ContentRelay::stopAll()
{
    // A fetch posted but not yet started ends as an unanswered one does.
    for (const Posted &p : m_posted.takeAll())
        p.stream->finish(false);
    // Each forwarder ends its stream when it goes.
    qDeleteAll(findChildren<ContentForwarder *>(QString(), Qt::FindDirectChildrenOnly));
}

#include "client/browser/content/ContentRelay.h"

#include "client/browser/content/ContentForwarder.h"
#include "client/browser/content/ForwardStream.h"

#include <QNetworkAccessManager>

ContentRelay::ContentRelay(QObject *parent) : QObject(parent)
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

void ContentRelay::stopAll()
{
    // Each forwarder ends its stream when it goes.
    qDeleteAll(findChildren<ContentForwarder *>(QString(), Qt::FindDirectChildrenOnly));
}

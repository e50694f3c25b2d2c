#include "client/browser/content/ContentListener.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

ContentListener::ContentListener(ContentConnection::MappingSource mapping, QObject *parent)
    : QObject(parent), m_mapping(std::move(mapping)), m_server(new QTcpServer(this)),
      m_network(new QNetworkAccessManager(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ContentListener::onNewConnection);
}

ContentListener::~ContentListener() = default;

quint16 ContentListener::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return 0;
    return m_server->serverPort();
}

QString ContentListener::errorText() const { return m_server->errorString(); }

void ContentListener::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new ContentConnection(socket, m_mapping, m_network, this);
}

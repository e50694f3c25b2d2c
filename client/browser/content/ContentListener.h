#pragma once
#include "client/browser/content/ContentConnection.h"

#include <QObject>

class QNetworkAccessManager;
class QTcpServer;

// The socket side of the content responder: listens on 127.0.0.1 and gives
// every accepted socket a ContentConnection. Lives on the responder's own
// thread; create, use and delete it there.
class ContentListener : public QObject
{
    Q_OBJECT
public:
    explicit ContentListener(ContentConnection::MappingSource mapping, QObject *parent = nullptr);
    ~ContentListener() override;

    // Listens on 127.0.0.1 at `port` (0: a free port the system picks).
    // Returns the port, or 0 when listening failed.
    quint16 listen(quint16 port);
    QString errorText() const;

private:
    void onNewConnection();

    ContentConnection::MappingSource m_mapping;
    QTcpServer *m_server;
    QNetworkAccessManager *m_network;
};

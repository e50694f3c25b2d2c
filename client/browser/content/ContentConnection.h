#pragma once
#include "client/browser/content/HttpRequestReader.h"
#include "client/browser/content/HttpResponse.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class ContentForwarder;
class ContentMapping;
class QNetworkAccessManager;
class QTcpSocket;

// One client connection of the content responder. Requests are answered
// one after the other in arrival order (pipelined requests wait for the one
// before); a request the mapping answers is served from memory, any other
// is forwarded to the content server. The connection closes after a
// request that does not keep it alive, on malformed input (after a short
// error answer), when the peer sends more than the reader's bounds, and
// after kIdleTimeoutMs without traffic. Deletes itself when closed.
class ContentConnection : public QObject
{
    Q_OBJECT
public:
    using MappingSource = std::function<std::shared_ptr<const ContentMapping>()>;

    static constexpr int kIdleTimeoutMs = 60000;
    // Bytes a client may queue behind a request that is being forwarded.
    static constexpr int kMaxQueuedBytes = HttpRequestReader::kMaxHeaderBytes + HttpRequestReader::kMaxBodyBytes;

    ContentConnection(QTcpSocket *socket, MappingSource mapping, QNetworkAccessManager *network,
                      QObject *parent = nullptr);
    ~ContentConnection() override;

private:
    void onReadyRead();
    void serveQueued();
    void serve(const HttpRequest &request);
    void forward(const HttpRequest &request, const QString &address);
    void onForwardStarted(int status, const QByteArray &text, const HttpResponse::Headers &headers,
                          qint64 length);
    void onForwardData(const QByteArray &bytes);
    void onForwardDone(bool complete);
    void finishResponse(bool keepAlive);
    void closeAfterWrite();
    void write(const QByteArray &bytes);

    QTcpSocket *m_socket;
    MappingSource m_mapping;
    QNetworkAccessManager *m_network;
    HttpRequestReader m_reader;
    QPointer<ContentForwarder> m_forward;
    QTimer m_idle;
    bool m_closing = false;
    // The response being forwarded.
    bool m_forwardKeepAlive = false;
    bool m_forwardHeadOnly = false;
    bool m_forwardChunkable = false;
    bool m_headSent = false;
    HttpResponse::Framing m_framing = HttpResponse::Framing::Close;
};

#pragma once
#include "client/browser/content/HttpRequest.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class ForwardStream;
class QNetworkAccessManager;
class QNetworkReply;

// Fetches one request the content mapping does not answer from the real
// content server and writes the answer into its ForwardStream as it
// arrives: the head once the status and headers are known, then the body,
// taking from the server only as much as the stream has room for.
//
// Only the request's own headers travel (its Cookie header included, as
// the engine sent it); no cookies are stored or added, so nothing of one
// client's answers reaches another's requests. Only lines of HttpSyntax's
// shape go out (the responder refuses requests with others before they
// get here). Hop-by-hop headers, and the headers a Connection line names,
// are not passed on in either direction; Set-Cookie answers go back unchanged;
// redirects are handed back to the page, not followed. A fetch that fails
// before the server answered ends the stream without a head (the client
// gets 502), one that fails later cuts the body off.
//
// Lives on the relay thread and deletes itself once the fetch has ended or
// the client has gone.
class ContentForwarder : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTransferTimeoutMs = 30000;
    // What the network layer may read ahead of the stream.
    static constexpr qint64 kReadAheadBytes = 64 * 1024;

    // `parent` must live on until the responder has stopped: the stream's
    // wake-ups are posted to it.
    ContentForwarder(QNetworkAccessManager *network, const HttpRequest &request, const QUrl &url,
                     std::shared_ptr<ForwardStream> stream, QObject *parent);
    ~ContentForwarder() override; // an unfinished fetch is aborted and its stream cut off

    // Request header names that are passed on to the content server.
    static bool forwardsRequestHeader(const QByteArray &lowerName);
    // Response headers that are passed back to the page.
    static bool forwardsResponseHeader(const QByteArray &lowerName);

private:
    void onMetaData();
    void pump();
    void onFinished();
    void finishFetch();
    void onWake();
    void end(bool complete);

    std::shared_ptr<ForwardStream> m_stream;
    QPointer<QNetworkReply> m_reply;
    bool m_started = false;
    bool m_replyFinished = false;
    bool m_ended = false;
};

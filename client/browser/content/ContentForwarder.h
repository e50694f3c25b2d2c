#pragma once
#include "client/browser/content/HttpRequestReader.h"
#include "client/browser/content/HttpResponse.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches one request the content mapping does not answer from the real
// content server and hands the answer back chunk by chunk, as it arrives.
//
// Signals, in order: started() once the server's status and headers are
// known, then data() for each chunk of the body, then done(true). A fetch
// that fails before the server answered emits only done(false) (the caller
// answers 502); one that fails later emits done(false) after started().
// Hop-by-hop headers are not passed on in either direction; redirects are
// handed back to the page, not followed.
class ContentForwarder : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTransferTimeoutMs = 30000;

    ContentForwarder(QNetworkAccessManager *network, const HttpRequest &request, const QUrl &url,
                     QObject *parent = nullptr);
    ~ContentForwarder() override;

    // Request headers that are passed on to the content server.
    static bool forwardsRequestHeader(const QByteArray &lowerName);
    // Response headers that are passed back to the page.
    static bool forwardsResponseHeader(const QByteArray &lowerName);

    QString errorText() const { return m_errorText; }

signals:
    void started(int status, const QByteArray &statusText, const HttpResponse::Headers &headers,
                 qint64 contentLength);
    void data(const QByteArray &bytes);
    void done(bool complete);

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();

    QPointer<QNetworkReply> m_reply;
    bool m_started = false;
    QString m_errorText;
};

#pragma once
#include "client/browser/content/HttpRequest.h"
#include "platform/WakingQueue.h"

#include <QObject>
#include <QUrl>

#include <memory>

class ForwardStream;
class QNetworkAccessManager;

// The relay thread's side of the content responder: fetches the requests
// the mapping does not answer from the real content server, one
// ContentForwarder each, over one network access manager (which keeps no
// cookies). Create, use and delete it on the relay thread; only post() may
// be called from other threads.
class ContentRelay : public QObject
{
    Q_OBJECT
public:
    explicit ContentRelay(QObject *parent = nullptr);
    ~ContentRelay() override; // stopAll()

    // Fetches `request` from `url`; the answer goes into `stream`.
    void start(const HttpRequest &request, const QUrl &url, const std::shared_ptr<ForwardStream> &stream);

    // Any thread: has the relay thread start() the fetch soon (through a
    // WakingQueue).
    void post(const HttpRequest &request, const QUrl &url, const std::shared_ptr<ForwardStream> &stream);

    // Ends every fetch under way or posted: answers without a head become
    // 502, cut bodies end in an error. Afterwards no stream is touched any
    // more.
    void stopAll();

private:
    struct Posted
    {
        HttpRequest request;
        QUrl url;
        std::shared_ptr<ForwardStream> stream;
    };

    QNetworkAccessManager *network();
    void startPosted();

    QNetworkAccessManager *m_network = nullptr;
    WakingQueue<Posted> m_posted;
};

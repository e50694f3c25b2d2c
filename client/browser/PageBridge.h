#pragma once
#include "client/browser/QueryCallback.h"

#include <QHash>
#include <QJsonArray>
#include <QVariant>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>

class BrowserPage;
class ClientHandler;

// The native end of one page's channel, published to the page's bridge
// script. It lives on the GUI thread with its page.
//
// Only a document of a bridge origin (ClientHandler::isBridgeOrigin) is
// served: every call from the page and every answer and event to it checks
// the page's current address first. A document identifies itself by a
// token when it attaches; queries of an earlier document are dropped then,
// and answers always name the token of the document that asked.
//
// A query answered while its query() call runs returns the answer as the
// call's result; a later answer goes to the page as the reply signal.
class PageBridge : public QObject
{
    Q_OBJECT
public:
    // Queries go to `client`, which must outlive the bridge.
    PageBridge(BrowserPage *page, ClientHandler &client);
    ~PageBridge() override;

    BrowserPage *page() const;

    // Delivers a page event. Until the current document has attached the
    // event waits, so a document recorded at its load end misses nothing.
    void sendEvent(const QString &name, const QJsonArray &arguments);

    // Answers query `id` of the document `token`: at most once, and only
    // while it is pending (not cancelled, its document still current).
    void answer(const QString &token, int id, bool success, int code, const QString &text);

    int pendingCount() const { return m_pending.size(); }
    // Whether one of the page's query() calls is being served right now.
    bool inQueryCall() const { return m_callAnswer != nullptr; }

    // Called by the page when its address changes: a document of another
    // origin is a new context, so all queries of the old one are dropped.
    void addressChanged();

    // Called by the page script only. query() returns the answer given
    // during the call as [id, success, code, text], else null.
    Q_INVOKABLE void attach(const QString &token);
    Q_INVOKABLE QVariant query(const QString &token, int id, const QString &request);
    Q_INVOKABLE void cancel(const QString &token, int id);

signals:
    void reply(const QString &token, int id, bool success, int code, const QString &text);
    void pageEvent(const QString &name, const QJsonArray &arguments);

private:
    // The answer to the query whose query() call is running.
    struct CallAnswer
    {
        int id;
        QVariant answer;
    };

    bool served() const;
    void reset();

    BrowserPage *m_page;
    ClientHandler &m_client;
    CallAnswer *m_callAnswer = nullptr;
    QString m_origin;
    QString m_token;
    bool m_attached = false;
    QHash<int, QueryCallbackPtr> m_pending;
    QList<QPair<QString, QJsonArray>> m_waitingEvents;
};

// The reply callback of one page query: hands the first answer to the
// query's bridge on the GUI thread; later answers do nothing.
class PageQueryCallback : public QueryCallback
{
public:
    PageQueryCallback(PageBridge *bridge, const QString &token, int id);
    void Success(const QString &text) override;
    void Failure(int code, const QString &text) override;

private:
    void deliver(bool success, int code, const QString &text);

    class QPointerHolder;
    std::shared_ptr<QPointerHolder> m_bridge;
    QString m_token;
    int m_id;
    std::atomic<bool> m_answered{false};
};

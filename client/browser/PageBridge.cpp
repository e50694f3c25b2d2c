/*
 * Serves one page's query channel on the GUI thread. attach() opens a document's session under its
 * token and delivers the events queued before it. query() records a pending callback and passes
 * the request to the client handler. Answers come back through PageQueryCallback, which moves them
 * to the GUI thread and drops them if the bridge is gone. Every entry point checks the page's
 * current address through served(). A change of origin clears the token, the pending queries and
 * the waiting events.
 */
#include "client/browser/PageBridge.h"

#include "client/browser/BridgeScript.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

PageBridge::PageBridge(BrowserPage *page, ClientHandler &client)
    : QObject(nullptr), m_page(page), m_client(client)
{
    // The origin at construction is the baseline that addressChanged compares against, so a later
    // load within the same origin keeps the session.
    m_origin = BridgeScript::originOf(page->url());
}

PageBridge::~PageBridge() = default;

BrowserPage *PageBridge::page() const { return m_page; }

bool PageBridge::served() const
{
    return m_client.isBridgeOrigin(m_page->url());
}

void PageBridge::reset()
{
    m_token.clear();
    m_attached = false;
    m_pending.clear();
    m_waitingEvents.clear();
}

void PageBridge::addressChanged()
{
    const QString origin = BridgeScript::originOf(m_page->url());
    if (origin == m_origin)
        return;
    m_origin = origin;
    reset();
}

void PageBridge::attach(const QString &token)
{
    if (!served() || token.isEmpty())
        return;
    // Events sent since the page's last load ended belong to this document.
    const auto waiting = m_waitingEvents;
    // The waiting list is copied above before reset() clears it, so events queued before the
    // document attached are still delivered, in arrival order.
    reset();
    m_token = token;
    m_attached = true;
    for (const auto &event : waiting)
        emit pageEvent(event.first, event.second);
}

QVariant PageBridge::query(const QString &token, int id, const QString &request)
{
    // A duplicate id is refused while the first is still pending, so one id never maps to two
    // callbacks.
    if (!served() || !m_attached || token != m_token || m_pending.contains(id))
        return QVariant();
    auto callback = std::make_shared<PageQueryCallback>(this, token, id);
    m_pending.insert(id, callback);
    // A query served inside another one's call (a nested event loop) keeps
    // its own answer apart.
    CallAnswer answer{id, QVariant()};
    // Saving the outer pointer and restoring it after OnQuery lets nested calls stack. For
    // example, while nested query 5 runs, an answer to outer query 3 does not match id 5 and goes
    // out as a reply signal.
    CallAnswer *outer = m_callAnswer;
    m_callAnswer = &answer;
    m_client.OnQuery(m_page, id, request, callback);
    m_callAnswer = outer;
    return answer.answer;
}

void PageBridge::cancel(const QString &token, int id)
{
    if (token == m_token)
        m_pending.remove(id);
}

void PageBridge::answer(const QString &token, int id, bool success, int code, const QString &text)
{
    // QHash::remove returns the number removed, so an answer to a cancelled, reset or already
    // answered query removes 0 entries and is dropped.
    if (token != m_token || !served() || !m_pending.remove(id))
        return;
    if (m_callAnswer && m_callAnswer->id == id) {
        m_callAnswer->answer = QVariantList{id, success, code, text};
        return;
    }
    emit reply(token, id, success, code, text);
}

void PageBridge::sendEvent(const QString &name, const QJsonArray &arguments)
{
    if (!served())
        return;
    if (!m_attached) {
        m_waitingEvents.append(qMakePair(name, arguments));
        return;
    }
    emit pageEvent(name, arguments);
}

// ---- reply callback ---------------------------------------------------------

class PageQueryCallback::QPointerHolder
{
public:
    explicit QPointerHolder(PageBridge *bridge) : pointer(bridge) {}
    // The QPointer becomes null when the PageBridge is destroyed, which the queued lambda checks
    // before calling answer().
    QPointer<PageBridge> pointer;
};

PageQueryCallback::PageQueryCallback(PageBridge *bridge, const QString &token, int id)
    : m_bridge(std::make_shared<QPointerHolder>(bridge)), m_token(token), m_id(id)
{
}

void PageQueryCallback::Success(const QString &text) { deliver(true, 0, text); }

void PageQueryCallback::Failure(int code, const QString &text) { deliver(false, code, text); }

void PageQueryCallback::deliver(bool success, int code, const QString &text)
{
    // exchange lets exactly one of concurrent Success or Failure calls proceed, whichever thread
    // it comes from.
    if (m_answered.exchange(true))
        return;
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no GUI thread to deliver to, so the answer is
    // dropped.
    if (!app)
        return;
    // The bridge is only touched on the GUI thread; from any other thread
    // the answer is queued there and the bridge's existence checked there.
    auto holder = m_bridge;
    // The lambda captures the shared holder and copies of token, id and text, so it does not
    // depend on this callback object still existing.
    auto run = [holder, token = m_token, id = m_id, success, code, text] {
        if (PageBridge *bridge = holder->pointer.data())
            bridge->answer(token, id, success, code, text);
    };
    if (QThread::currentThread() == app->thread())
        run();
    else
        QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
}

/*
 * Routes each page query. First, the client's main window is set to the querying page's top-level
 * window. Then move requests are parsed and queued, and the exact minimise request is served at
 * once. Everything else goes to the query receiver directly or, when the receiver cannot answer
 * now, as a MessageEvent posted to the current listener.
 */
#include "client/browser/QueryHandler.h"

#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/MessageEvent.h"
#include "client/browser/QueryReceiver.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace window_test {

namespace {
const char kMovePrefix[] = "MoveWindow";
const char kMinimiseRequest[] = "{\"FuncName\":\"MinisizeWindow\"}";
// "MoveWindow" and one separator character of any kind.
constexpr int kMoveSkip = 11;

// The top-level window that shows `page`.
QWidget *rootWindowOf(BrowserPage *page)
{
    QWidget *view = page ? page->view() : nullptr;
    return view ? view->window() : nullptr;
}
} // namespace

QVector<int> moveWindowValues(const QByteArray &request)
{
    QVector<int> values;
    // A request of 11 bytes or fewer has nothing after the skip and yields no values.
    if (request.size() <= kMoveSkip)
        return values;
    const QByteArray rest = request.mid(kMoveSkip);
    const char *p = rest.constData();
    // Example: "MoveWindow:5, -3,10,0" skips 11 bytes to "5, -3,10,0" and yields 5, -3, 10, 0.
    while (*p) {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const char *digits = p;
        if (*digits == '+' || *digits == '-')
            ++digits;
        // Checked before strtol, which returns 0 for non-numeric text, so such text ends the list
        // instead of adding a 0.
        if (!std::isdigit(static_cast<unsigned char>(*digits)))
            break;
        char *end = nullptr;
        errno = 0;
        const long value = std::strtol(p, &end, 10);
        // Where long is 64 bits, the range test catches values that fit a long but not an int, for
        // example 3000000000.
        if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
            break;
        values.append(int(value));
        p = end;
        // Any separator other than one comma stops reading at the next round; "1;2" gives only 1.
        if (*p == ',')
            ++p;
    }
    return values;
}

bool isMinimiseRequest(const QByteArray &request) { return request == kMinimiseRequest; }

void moveWindowBy(QWidget *window, int dx, int dy, int, int)
{
    if (window)
        window->move(window->pos() + QPoint(dx, dy));
}

void minimizeWindow(QWidget *window)
{
    QWidget *root = window ? window->window() : nullptr;
    if (!root)
        return;
    if (root->isMinimized())
        root->showNormal();
    else
        root->showMinimized();
}

bool Handler::OnQuery(BrowserPage *page, qint64, const QString &request, QueryCallbackPtr callback)
{
    // Called for every query before any branch, with null when the page has no view.
    m_client.SetMainWindow(rootWindowOf(page));
    QueryReceiver *receiver = m_client.queryReceiver();

    const QByteArray text = request.toUtf8();
    if (text.startsWith(kMovePrefix)) {
        const QVector<int> v = moveWindowValues(text);
        // Any other count returns without answering, so the page's query stays pending.
        if (v.size() != 4)
            return true;
        // The QPointer lets moveWindowBy see null if the window is destroyed before the timer
        // fires.
        QPointer<QWidget> target = receiver ? receiver->moveWindowTarget() : nullptr;
        const int dx = v[0], dy = v[1], a = v[2], b = v[3];
        // The move waits for the event loop; the answer does not wait for it.
        QTimer::singleShot(0, &m_client, [target, dx, dy, a, b] { moveWindowBy(target, dx, dy, a, b); });
        callback->Success(QString());
        return true;
    }
    if (isMinimiseRequest(text)) {
        // This uses the window set at the top of this call.
        minimizeWindow(m_client.GetMainWindow());
        return true;
    }
    ClientHandler::Listener *listener = m_client.currentListener();
    if (!listener || !receiver)
        return true;
    // The listener learns which page asked before the receiver serves the query.
    listener->setListenerBrowser(page);
    // Answered at once where it can be: the answer then travels back with
    // the page's own call, without a turn of the event loop in between.
    if (!receiver->tryJsMessageNow(request, callback))
        listener->PostMessageEvent(new MessageEvent(request, std::move(callback)));
    return true;
}

} // namespace window_test

#pragma once
#include "client/browser/QueryCallback.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class BrowserPage;
class ClientHandler;
class QWidget;

// The handler of every page query. It serves the two window requests
// itself and hands every other query, through the client handler's current
// listener, to its query receiver.
namespace window_test {

class Handler
{
public:
    explicit Handler(ClientHandler &client) : m_client(client) {}

    // Serves one query of `page` (GUI thread, inside the page's channel
    // call). Always returns true: no other handler is asked.
    // - "MoveWindow" with exactly four integers moves the receiver's
    //   moveWindowTarget (queued to the event loop) and answers Success "".
    // - The exact minimise request minimises or restores the querying
    //   page's top-level window and is never answered.
    // - With a current listener, anything else goes to the query receiver
    //   at once (QueryReceiver::tryJsMessageNow); a query that must wait for
    //   the event loop is posted to the listener as a MessageEvent.
    // A query without a current listener or without a receiver, and a
    // "MoveWindow" without exactly four integers, stay unanswered.
    bool OnQuery(BrowserPage *page, qint64 queryId, const QString &request, QueryCallbackPtr callback);

private:
    ClientHandler &m_client;
};

// The integers of a request that begins "MoveWindow": the first 11
// characters are skipped, then decimal integers are read, each optionally
// preceded by white space and directly followed by at most one comma;
// reading stops at the first text that is no integer (or does not fit in
// an int) or at the end.
QVector<int> moveWindowValues(const QByteArray &request);

// The exact request that minimises or restores the querying window.
bool isMinimiseRequest(const QByteArray &request);

// Moves `window` by (dx, dy); the last two values are not used.
void moveWindowBy(QWidget *window, int dx, int dy, int, int);

// Minimises the top-level window of `window` without activating it, or
// restores it when it is minimised already.
void minimizeWindow(QWidget *window);

} // namespace window_test

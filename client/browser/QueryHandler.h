#pragma once
#include "client/browser/QueryCallback.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class BrowserPage;
class QWidget;

// The handler of every page query. It serves the two window requests
// itself and hands every other query to the current listener.
namespace window_test {

class Handler
{
public:
    // Serves one query of `page` (GUI thread). Always returns true: no
    // other handler is asked. A query without a current listener, a
    // "MoveWindow" without exactly four integers and the minimise request
    // stay unanswered.
    bool OnQuery(BrowserPage *page, qint64 queryId, const QString &request, QueryCallbackPtr callback);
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

#pragma once
#include <QHash>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWebEnginePage;

// Replaces a page whose load failed with the white error page (ErrorPage).
//
// Qt WebEngine tells widgets only that a load ended unsuccessfully, not why.
// A load that failed commits a page (its address becomes the failed
// address); one that was aborted (stopped, superseded, or turned into a
// download) commits nothing and leaves the page as it was. So watch()
// switches the engine's error pages on for the page and, when a failed load
// has committed, looks at the committed document from a script world of
// its own, where the page's scripts cannot reach:
//  - the engine's own error page (document address
//    "chrome-error://chromewebdata/") is replaced at once by ours, with the
//    code and text of the error its error-code line names (NetError), the
//    generic net::ERR_FAILED (-2) when it names none;
//  - any other document is the server's own answer to an HTTP error status
//    (a 404 page, say): it stays as it is.
// Aborted loads are left alone, as is a failing error page itself.
class LoadErrorHandler : public QObject
{
    Q_OBJECT
public:
    // The page the error page links back to (ErrorPage); null or an empty
    // address: no link.
    using BackTo = std::function<QUrl()>;

    explicit LoadErrorHandler(QObject *parent = nullptr, BackTo backTo = nullptr);

    // Watches `page` until it is destroyed.
    void watch(QWebEnginePage *page);

    // Run in the committed document of a failed load: a map with "engine"
    // (true for the engine's own error page) and "label" (the text of its
    // error-code line, empty when it has none).
    static QString probeScript();

signals:
    // A failed load of `page` has been dealt with: `replaced` when the error
    // page is being loaded in its place, false when the page stays.
    void failedLoadHandled(QWebEnginePage *page, bool replaced);

private:
    struct Load
    {
        quint64 generation = 0;
        bool committed = false;
        int historyCount = 0;
        int historyIndex = 0;
    };

    void onLoadStarted(QWebEnginePage *page);
    void onUrlChanged(QWebEnginePage *page);
    void onLoadFinished(QWebEnginePage *page, bool ok);
    void onProbed(QWebEnginePage *page, quint64 generation, const QUrl &failed, const QVariant &probe);

    BackTo m_backTo;
    QHash<QWebEnginePage *, Load> m_loads;
};

#pragma once
#include <QHash>
#include <QObject>

class QWebEnginePage;

// Replaces a page whose load failed with the white error page (ErrorPage).
//
// Qt WebEngine tells widgets only that a load ended unsuccessfully, not why.
// A load that failed commits the engine's own error page (its address
// becomes the failed address); one that was aborted (stopped, superseded,
// or turned into a download) commits nothing and leaves the page as it
// was. So watch() switches the engine's error pages on for the page, and a
// failed load's engine page is at once replaced by ours with the failed
// address and ErrorPage's generic code and text. Aborted loads are left
// alone, as is a failing error page itself.
class LoadErrorHandler : public QObject
{
    Q_OBJECT
public:
    explicit LoadErrorHandler(QObject *parent = nullptr);

    // Watches `page` until it is destroyed.
    void watch(QWebEnginePage *page);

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

    QHash<QWebEnginePage *, Load> m_loads;
};

#pragma once
#include "client/browser/BrowserPage.h"
#include "client/browser/ConsoleLog.h"
#include "client/browser/EventPage.h"
#include "client/browser/QueryCallback.h"
#include "client/browser/QueryHandler.h"
#include "platform/WakingQueue.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <atomic>
#include <mutex>
#include <optional>

class MessageEvent;
class QueryReceiver;
class QWidget;

// The one client object of every browser. It keeps the browsers'
// bookkeeping (first browser, browser list, page frame map), the window
// the page currently works in, the current listener that receives page
// queries, and sends page events. Lives on the GUI thread for the whole
// run; the program's start-up hands it to the application object, and the
// browser classes are handed it (views, pages and their bridges).
//
// A page here stands for a frame: the engine offers no frame interface, so
// the page frame map records each page (EventPage) under the address it
// showed when its last load ended (one address per page, one page per
// address: the first recorded keeps it). Page events reach the recorded
// pages on the GUI thread, whichever thread sent them.
class ClientHandler : public QObject
{
    Q_OBJECT
public:
    // A browser widget that can receive page queries.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The engine created `browser` while this listener was current.
        virtual void OnBrowserCreated(BrowserPage *browser) = 0;
        // Takes ownership of `event` and delivers it on the GUI thread.
        virtual void PostMessageEvent(MessageEvent *event) = 0;

        // The browser of the last query handed to this listener.
        BrowserPage *listenerBrowser() const { return m_browser.data(); }
        void setListenerBrowser(BrowserPage *browser);

    private:
        QPointer<BrowserPage> m_browser;
    };

    // `consoleLimits`: how much of the pages' console reaches the log.
    explicit ClientHandler(QObject *parent = nullptr, const ConsoleLogLimits &consoleLimits = ConsoleLogLimits());
    ~ClientHandler() override;

    // Where every page's console messages go: one bound for the pages
    // together (GUI thread).
    ConsoleLog &pageConsole() { return m_pageConsole; }

    // The window the page currently works in. Set from any thread: off the
    // GUI thread the change is queued and happens later.
    void SetMainWindow(QWidget *window);
    QWidget *GetMainWindow() const;

    // The first browser ever created (the main view's); null before it.
    BrowserPage *GetBrowser() const;

    Listener *currentListener() const { return m_listener.load(); }
    void setCurrentListener(Listener *listener) { m_listener.store(listener); }
    // Forgets `listener` if it is the current one (it is going away).
    void forgetListener(Listener *listener);

    // Where the page queries go that the handler does not serve itself:
    // the main window, set once it exists (GUI thread). Without one they
    // stay pending. Not owned; forgetQueryReceiver clears it if it is
    // `receiver` (the receiver is going away).
    void setQueryReceiver(QueryReceiver *receiver) { m_receiver = receiver; }
    QueryReceiver *queryReceiver() const { return m_receiver; }
    void forgetQueryReceiver(QueryReceiver *receiver);

    // Page event senders, callable from any thread; events sent off the GUI
    // thread are handed to it before they touch a page: through a queue of
    // this object's (in the order sent), which a queued call to the GUI
    // thread empties.
    void SendDevicesChanged();
    void SendOnDeviceData(const QString &text);
    void SendHotKeyMsg(const QString &keyName);
    void SendOnNotifySaveXml(const QString &reply);
    void SendRefreshUpdateState(const QString &text);
    void SendRefreshDownState(int total, int received, const QString &path);
    void SendOnRGBMusicData(const QString &text);

    // Sends any of the nine page events with `arguments` (converted as
    // PageEvent::toScript does); other names are dropped.
    void sendPageEvent(const QString &name, const QVariantList &arguments);

    // Whether documents at `url` get the native functions: the content
    // server's origin and any origin allowed with allowBridgeOrigin.
    bool isBridgeOrigin(const QUrl &url) const;
    QStringList bridgeOrigins() const;
    // Allows one more origin (tests serve their pages from a loopback
    // address). Affects pages created afterwards.
    void allowBridgeOrigin(const QUrl &url);

    // Browser lifetime and load callbacks (GUI thread).
    void OnAfterCreated(BrowserPage *browser);
    void OnBeforeClose(BrowserPage *browser);
    void OnLoadEnd(EventPage *page, const QUrl &url);
    void OnBeforeBrowse(BrowserPage *browser, const QUrl &url);
    // Serves one query of `browser` (window_test::Handler, GUI thread).
    bool OnQuery(BrowserPage *browser, qint64 queryId, const QString &request, QueryCallbackPtr callback);

    // The zoom level the first navigation sets: -s on a desktop lower than
    // 1080 pixels (s = desktop height / 1080), -c on a 1080-pixel desktop
    // with a scale step c above 1; nothing when the level is not 0 or in
    // any other case.
    static std::optional<double> zoomCompensation(double level, float desktopScale, float scaleStep);
    // Engine zoom levels and Qt zoom factors: factor = 1.2^level.
    static double zoomFactorForLevel(double level);
    static double zoomLevelForFactor(double factor);

    // The recorded addresses, in map order; the open browsers.
    QStringList recordedUrls() const;
    QList<BrowserPage *> browsers() const;

private:
    // A recorded page: its object guards the interface pointer.
    struct Frame
    {
        QPointer<QObject> object;
        EventPage *page = nullptr;
        bool alive() const { return !object.isNull(); }
    };

    struct QueuedEvent
    {
        QString name;
        QVariantList arguments;
    };

    void deliver(const QString &name, const QVariantList &arguments);
    void deliverQueued();
    QList<Frame> frames() const;
    // Drops every entry of `page` and of pages gone; m_lock held.
    void removeEntriesOf(const QObject *page);

    // The GUI thread's alone: the query handler, the query receiver, the
    // main window (set from elsewhere through a queued call), the browser
    // list and the pages' console log.
    window_test::Handler m_queryHandler{*this};
    QueryReceiver *m_receiver = nullptr;
    const QString m_pageFilter = QStringLiteral("quick_set.html");
    QPointer<QWidget> m_mainWindow;
    QList<QPointer<BrowserPage>> m_browsers;
    ConsoleLog m_pageConsole;

    std::atomic<Listener *> m_listener{nullptr};
    // What other threads reach (GetBrowser, recordedUrls, the origins):
    // the first browser, the page frame map and the extra origins, read
    // and written under this lock only. A standard lock, not Qt's: the
    // thread sanitizer sees only its own.
    mutable std::mutex m_lock;
    QPointer<BrowserPage> m_firstBrowser;
    bool m_hadFirstBrowser = false;
    QMap<QString, Frame> m_frames;
    QStringList m_extraOrigins;

    // Events sent off the GUI thread, oldest first, until the GUI thread
    // delivers them.
    WakingQueue<QueuedEvent> m_queued{[this] {
        QMetaObject::invokeMethod(this, [this] { deliverQueued(); }, Qt::QueuedConnection);
    }};
};


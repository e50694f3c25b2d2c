/*
 * Keeps the single client object's bookkeeping for browser pages: which origins get the native
 * bridge, the first browser and the list of open browsers, and a map from address to recorded page
 * that page events are delivered through. The lifetime callbacks fill and prune that list and map
 * on the GUI thread. The origins, the first browser and the map are read by other threads as well,
 * so they are touched only under m_lock. Page events sent on the GUI thread are delivered at once;
 * from any other thread they go into m_queued, whose callback posts deliverQueued to this object's
 * thread, so pages are touched only there.
 */
#include "client/browser/ClientHandler.h"

#include "client/browser/BridgeScript.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/PageEvent.h"
#include "client/browser/content/ContentServer.h"
#include "platform/DisplayScale.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <cmath>

namespace {
const QString &contentOrigin()
{
    // A function-local static, so the origin is computed on the first call only, and C++
    // guarantees that this initialisation runs once even when threads race.
    static const QString origin = BridgeScript::originOf(QUrl(ContentServer::programBaseAddress()));
    return origin;
}

bool onGuiThread(const QObject *object)
{
    // Compares with the object's thread affinity, not with the application's main thread.
    return QThread::currentThread() == object->thread();
}
} // namespace

void ClientHandler::Listener::setListenerBrowser(BrowserPage *browser) { m_browser = browser; }

// No sink is passed, so the pages' console goes to the "js" log category, bounded by the caller's
// limits.
ClientHandler::ClientHandler(QObject *parent, const ConsoleLogLimits &consoleLimits)
    : QObject(parent), m_pageConsole(nullptr, consoleLimits)
{
}

ClientHandler::~ClientHandler() = default;

void ClientHandler::SetMainWindow(QWidget *window)
{
    if (onGuiThread(this)) {
        m_mainWindow = window;
        return;
    }
    // The window may be destroyed before the queued call runs; the QPointer then yields null
    // instead of a dangling pointer.
    QPointer<QWidget> guarded = window;
    // Queued to this object's thread, so m_mainWindow is written only there; a GetMainWindow right
    // after this call still returns the old window.
    QMetaObject::invokeMethod(this, [this, guarded] { m_mainWindow = guarded; }, Qt::QueuedConnection);
}

QWidget *ClientHandler::GetMainWindow() const { return m_mainWindow.data(); }

BrowserPage *ClientHandler::GetBrowser() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_firstBrowser.data();
}

void ClientHandler::forgetListener(Listener *listener)
{
    Listener *expected = listener;
    // Compare-and-swap: m_listener is cleared only if it still holds `listener`, so a listener
    // that was already replaced leaves its successor current.
    m_listener.compare_exchange_strong(expected, nullptr);
}

void ClientHandler::forgetQueryReceiver(QueryReceiver *receiver)
{
    // Compared first, so a receiver that was already replaced does not clear its successor.
    if (m_receiver == receiver)
        m_receiver = nullptr;
}

// ---- origins ----------------------------------------------------------------

bool ClientHandler::isBridgeOrigin(const QUrl &url) const
{
    const QString origin = BridgeScript::originOf(url);
    // The content origin is fixed once computed, so it is checked without the lock.
    if (origin == contentOrigin())
        return true;
    std::lock_guard<std::mutex> locker(m_lock);
    // An origin reported as "null" is never accepted from the extra list.
    return origin != QLatin1String("null") && m_extraOrigins.contains(origin);
}

QStringList ClientHandler::bridgeOrigins() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    // The content origin always comes first, then the extras in the order they were allowed.
    return QStringList{contentOrigin()} + m_extraOrigins;
}

void ClientHandler::allowBridgeOrigin(const QUrl &url)
{
    const QString origin = BridgeScript::originOf(url);
    std::lock_guard<std::mutex> locker(m_lock);
    // "null" never enters the list, and an origin already in it is not added twice.
    if (origin != QLatin1String("null") && !m_extraOrigins.contains(origin))
        m_extraOrigins << origin;
}

// ---- browser lifetime -------------------------------------------------------

void ClientHandler::OnAfterCreated(BrowserPage *browser)
{
    // Read once, so the same listener is both given the first browser and told of the creation.
    Listener *listener = currentListener();
    {
        std::lock_guard<std::mutex> locker(m_lock);
        // Only the very first creation sets m_firstBrowser; the flag is never reset, so a later
        // browser never takes its place, and GetBrowser returns null once that first page object
        // is destroyed.
        if (!m_hadFirstBrowser) {
            m_hadFirstBrowser = true;
            m_firstBrowser = browser;
            if (listener)
                listener->setListenerBrowser(browser);
        }
    }
    // A browser created with no current listener is not added to m_browsers, so browsers() lists
    // only the ones a listener was told of.
    if (listener) {
        listener->OnBrowserCreated(browser);
        m_browsers.append(browser);
    }
}

void ClientHandler::OnBeforeClose(BrowserPage *browser)
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        removeEntriesOf(browser);
    }
    // Only the first matching entry is removed.
    for (int i = 0; i < m_browsers.size(); ++i) {
        if (m_browsers.at(i) == browser) {
            m_browsers.removeAt(i);
            break;
        }
    }
}

void ClientHandler::removeEntriesOf(const QObject *page)
{
    // Erasing through the returned iterator keeps the loop valid; entries of destroyed pages are
    // pruned too, which frees their addresses for other pages.
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (!it.value().alive() || it.value().object == page)
            it = m_frames.erase(it);
        else
            ++it;
    }
}

void ClientHandler::OnLoadEnd(EventPage *page, const QUrl &url)
{
    std::lock_guard<std::mutex> locker(m_lock);
    const QString key = url.toString();
    auto it = m_frames.find(key);
    // Example: page A is recorded at x and still exists; page B then finishes loading x and is not
    // recorded at all, and B keeps any entry it had under an earlier address.
    if (it != m_frames.end() && it.value().alive())
        return; // the first page recorded under an address keeps it
    // A page is recorded under its latest address only, so that it
    // receives each event once.
    QObject *object = page->eventPageObject();
    // Example: a page that finished loading a and then b ends up recorded only under b.
    removeEntriesOf(object);
    m_frames.insert(key, Frame{object, page});
}

QList<ClientHandler::Frame> ClientHandler::frames() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    // Returns a copy, so callers can walk the frames and call into pages without holding m_lock.
    return m_frames.values();
}

void ClientHandler::OnBeforeBrowse(BrowserPage *browser, const QUrl &url)
{
    // Only an unzoomed page (level 0) gets a target, so any zoom already applied is left alone.
    const double level = zoomLevelForFactor(browser->zoomFactor());
    if (const auto target = zoomCompensation(level, desktopHeightScale(), dpiScaleFactor()))
        browser->setZoomFactor(zoomFactorForLevel(*target));

    const QString key = url.toString();
    bool shown = false;
    // True if any live recorded page shows the destination address; that address's entry is then
    // dropped, so the next page to finish loading it can be recorded there.
    for (const Frame &frame : frames())
        shown = shown || (frame.alive() && frame.page->eventPageUrl().toString() == key);
    if (shown) {
        std::lock_guard<std::mutex> locker(m_lock);
        m_frames.remove(key);
    }
}

bool ClientHandler::OnQuery(BrowserPage *browser, qint64 queryId, const QString &request, QueryCallbackPtr callback)
{
    return m_queryHandler.OnQuery(browser, queryId, request, std::move(callback));
}

// ---- zoom -------------------------------------------------------------------

std::optional<double> ClientHandler::zoomCompensation(double level, float desktopScale, float scaleStep)
{
    // Worked values: level 0 with desktopScale 0.75 gives -0.75 (factor 1.2^-0.75 ≈ 0.872);
    // desktopScale 1.0 with scaleStep 1.25 gives -1.25 (≈ 0.796); scale 1.0 with step 1.0, or any
    // scale above 1, gives nothing.
    if (level != 0.0)
        return std::nullopt;
    if (desktopScale < 1.0f)
        return -double(desktopScale);
    if (desktopScale == 1.0f && scaleStep > 1.0f)
        return -double(scaleStep);
    return std::nullopt;
}

// Level 0 is factor 1; each level step multiplies by 1.2, so level 1 is 1.2 and level -1 is about
// 0.833.
double ClientHandler::zoomFactorForLevel(double level) { return std::pow(1.2, level); }

double ClientHandler::zoomLevelForFactor(double factor)
{
    // Inverse of zoomFactorForLevel: factor 1.44 gives level 2. Levels within 1e-6 of 0 snap to
    // exactly 0, so zoomCompensation's equality test still sees an unzoomed page. A factor at or
    // below 0 yields -infinity or NaN, neither of which equals 0.
    const double level = std::log(factor) / std::log(1.2);
    // Factors read back from the engine are not exact.
    return std::abs(level) < 1e-6 ? 0.0 : level;
}

// ---- page events ------------------------------------------------------------

void ClientHandler::SendDevicesChanged() { sendPageEvent(QStringLiteral("DevicesChanged"), {0}); }
// Each sender packs its values in the order the page event takes them; DevicesChanged carries a
// single 0.
void ClientHandler::SendOnDeviceData(const QString &text) { sendPageEvent(QStringLiteral("OnDeviceData"), {text}); }
void ClientHandler::SendHotKeyMsg(const QString &keyName) { sendPageEvent(QStringLiteral("HotKeyMsg"), {keyName}); }
void ClientHandler::SendOnNotifySaveXml(const QString &reply) { sendPageEvent(QStringLiteral("OnNotifySaveXml"), {reply}); }
void ClientHandler::SendRefreshUpdateState(const QString &text) { sendPageEvent(QStringLiteral("RefreshUpdateState"), {text}); }
void ClientHandler::SendOnRGBMusicData(const QString &text) { sendPageEvent(QStringLiteral("OnRGBMusicData"), {text}); }

void ClientHandler::SendRefreshDownState(int total, int received, const QString &path)
{
    // Arguments travel as total, received, path, in that order.
    sendPageEvent(QStringLiteral("RefreshDownState"), {total, received, path});
}

void ClientHandler::sendPageEvent(const QString &name, const QVariantList &arguments)
{
    // Unknown names are dropped before any queuing, so they never reach a page.
    if (!PageEvent::isKnown(name))
        return;
    if (onGuiThread(this)) {
        deliver(name, arguments);
        return;
    }
    // m_queued was built with a callback that posts deliverQueued to this object's thread.
    m_queued.push(QueuedEvent{name, arguments});
}

void ClientHandler::deliverQueued()
{
    // takeAll is evaluated once for the loop, so events pushed during delivery wait for the next
    // call.
    for (const QueuedEvent &event : m_queued.takeAll())
        deliver(event.name, event.arguments);
}

void ClientHandler::deliver(const QString &name, const QVariantList &arguments)
{
    // Converted once; the same array goes to every page.
    const QJsonArray script = PageEvent::toScript(arguments);
    const bool hotKey = name == QLatin1String("HotKeyMsg");
    for (const Frame &frame : frames()) {
        if (!frame.alive())
            continue;
        // HotKeyMsg reaches only pages whose current address contains m_pageFilter; every other
        // event reaches each live recorded page.
        if (hotKey && !frame.page->eventPageUrl().toString().contains(m_pageFilter))
            continue;
        // frames() returned a copy, so m_lock is not held while the page handles the event.
        frame.page->takePageEvent(name, script);
    }
}

QStringList ClientHandler::recordedUrls() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    // QMap keeps its keys sorted, so the addresses come back in string order, not in load order.
    return m_frames.keys();
}

QList<BrowserPage *> ClientHandler::browsers() const
{
    QList<BrowserPage *> list;
    // Entries whose page object was destroyed are skipped; they remain in m_browsers until
    // OnBeforeClose removes them.
    for (const auto &browser : m_browsers)
        if (browser)
            list << browser.data();
    return list;
}

/*
 * Hosts one browser inside a widget and creates it lazily. load(), showEvent() and resizeEvent()
 * all lead to createBrowser(), which acts only in StateNone and with a positive size. It builds
 * the BrowserView and BrowserPage, wires renderer recovery, registers the view as the client's
 * current listener and loads the stored URL. m_state moves from None through Creating to Created.
 * The navigation slots act on browser(), which falls back to the client's browser before this view
 * has its own. Page queries posted here as MessageEvents return through customEvent to the
 * client's query receiver.
 */
#include "client/browser/QCefWebView.h"

#include "client/browser/EngineSettings.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/BrowserView.h"
#include "client/browser/MessageEvent.h"
#include "client/browser/QueryReceiver.h"
#include "client/browser/RendererRecovery.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QResizeEvent>

QCefWebView::QCefWebView(QWidget *parent, int mode, ClientHandler &client)
    : QWidget(parent), m_client(client), m_mode(mode)
{
}

QCefWebView::~QCefWebView()
{
    m_client.forgetListener(this);
    // The view owns the page: closing the browser before the widget goes.
    delete m_view;
    m_view = nullptr;
}

void QCefWebView::load(const QUrl &url)
{
    m_url = url;
    // While the browser is being created only m_url changes. The start-page lambda reads m_url
    // when it is called, so the latest URL becomes the recovery target.
    switch (m_state) {
    case StateNone:
        createBrowser(size());
        break;
    case StateCreating:
        break;
    default:
        loadInBrowser(url);
        break;
    }
}

bool QCefWebView::createBrowser(const QSize &size)
{
    // A widget without area, for example 0x0 before layout, makes no browser; a later resize or
    // show with a positive size retries.
    if (m_state != StateNone || size.width() < 1 || size.height() < 1)
        return false;
    m_view = new BrowserView(this);
    m_view->setGeometry(0, 0, size.width(), size.height());
    auto *page = new BrowserPage(m_client, m_view);
    page->setBackgroundColor(EngineSettings::backgroundColor());
    // A page whose renderer ends comes back: itself when it is one of the
    // program's pages, else this view's start page. Error pages link back
    // to the start page.
    const auto startPage = [this] { return m_url.isEmpty() ? QUrl(QStringLiteral("about:blank")) : m_url; };
    page->setStartPage(startPage);
    // The predicate decides which URLs count as the program's own pages, reloaded as they are
    // after their renderer ends.
    new RendererRecovery(page, startPage, [this](const QUrl &url) { return m_client.isBridgeOrigin(url); });
    m_view->setPage(page);
    m_client.setCurrentListener(this);
    // The state is set before load and OnAfterCreated, so a load() call arriving during them only
    // stores the URL.
    m_state = StateCreating;
    page->load(m_url.isEmpty() ? QUrl(QStringLiteral("about:blank")) : m_url);
    m_view->show();
    // The engine's page exists at once; announce it as created.
    m_client.OnAfterCreated(page);
    // When the handler's call left the state short of StateCreated, the view records the page
    // itself, so creation always ends in StateCreated.
    if (m_state != StateCreated)
        OnBrowserCreated(page);
    return true;
}

bool QCefWebView::loadInBrowser(const QUrl &url)
{
    BrowserPage *page = browser();
    if (url.isEmpty() || !page)
        return false;
    page->load(url);
    return true;
}

BrowserPage *QCefWebView::browser() const
{
    if (m_browser)
        return m_browser.data();
    // Before this view records its own page, navigation and scripts go to the client's browser.
    return m_client.GetBrowser();
}

void QCefWebView::OnBrowserCreated(BrowserPage *browser)
{
    m_browser = browser;
    m_state = StateCreated;
}

void QCefWebView::PostMessageEvent(MessageEvent *event)
{
    // High priority puts the query ahead of ordinary pending events in this object's queue.
    QCoreApplication::postEvent(this, event, Qt::HighEventPriority);
}

void QCefWebView::ResizeBrowser(const QSize &size)
{
    if (m_view)
        m_view->setGeometry(0, 0, size.width(), size.height());
}

void QCefWebView::back()
{
    if (BrowserPage *page = browser())
        page->triggerAction(QWebEnginePage::Back);
}

void QCefWebView::forward()
{
    if (BrowserPage *page = browser())
        page->triggerAction(QWebEnginePage::Forward);
}

void QCefWebView::reload()
{
    if (BrowserPage *page = browser())
        page->triggerAction(QWebEnginePage::Reload);
}

void QCefWebView::stop()
{
    if (BrowserPage *page = browser())
        page->triggerAction(QWebEnginePage::Stop);
}

QVariant QCefWebView::evaluateJavaScript(const QString &script, const QString &)
{
    BrowserPage *page = browser();
    // The result only says whether the script was started; the script's own result is not awaited.
    if (!page)
        return false;
    page->runJavaScript(script);
    return true;
}

void QCefWebView::customEvent(QEvent *event)
{
    if (event->type() != messageEventType)
        return;
    auto *message = static_cast<MessageEvent *>(event);
    // The receiver comes from the client rather than from this view, so queries posted to any view
    // reach the same receiver.
    if (QueryReceiver *receiver = m_client.queryReceiver())
        receiver->onJsMessage(message->name(), message->callback());
}

void QCefWebView::resizeEvent(QResizeEvent *event)
{
    // During creation a resize is ignored, and the size given at creation stays until the state is
    // Created.
    if (m_state == StateNone)
        createBrowser(event->size());
    else if (m_state == StateCreated)
        ResizeBrowser(event->size());
    QWidget::resizeEvent(event);
}

void QCefWebView::closeEvent(QCloseEvent *event) { event->accept(); }

void QCefWebView::showEvent(QShowEvent *event)
{
    // A second show does nothing, because createBrowser returns false outside StateNone.
    createBrowser(size());
    QWidget::showEvent(event);
}

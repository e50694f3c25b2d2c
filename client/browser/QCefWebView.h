#pragma once
#include "client/browser/ClientHandler.h"

#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

class BrowserPage;
class BrowserView;

// The widget that shows one browser. Its browser is created once, by the
// first load, show or resize that gives it a positive size, with the URL
// last given to load() ("about:blank" when none), its start page. When the
// browser's renderer process ends, the page it showed loads again, or the
// start page when it showed another site's (RendererRecovery). Page queries that the
// client handler posts to this view reach the handler's query receiver
// (the main window's onJsMessage) on the GUI thread, whichever view
// received them.
class QCefWebView : public QWidget, public ClientHandler::Listener
{
    Q_OBJECT
public:
    enum BrowserState { StateNone = 0, StateCreating = 1, StateCreated = 2 };

    // `mode` is 0 for the main view, 1 for pop-up views; it is only stored.
    // `client` creates and serves the view's browser and must outlive it.
    QCefWebView(QWidget *parent, int mode, ClientHandler &client);
    ~QCefWebView() override;

    // Stores `url`; creates the browser with it when there is none yet, or
    // navigates the created browser.
    void load(const QUrl &url);
    // Creates the browser at `size`. False (nothing done) unless no browser
    // was requested yet and both dimensions are at least 1.
    bool createBrowser(const QSize &size);
    // Navigates this view's browser; false for an empty URL or no browser.
    bool loadInBrowser(const QUrl &url);

    // This view's browser, or else the first browser of the client handler.
    BrowserPage *browser() const;
    BrowserPage *ownBrowser() const { return m_browser.data(); }
    BrowserView *browserView() const { return m_view; }
    int browserState() const { return m_state; }
    int mode() const { return m_mode; }
    QUrl url() const { return m_url; }

    void OnBrowserCreated(BrowserPage *browser) override;
    void PostMessageEvent(MessageEvent *event) override;

public slots:
    // Sizes this view's browser to `size` at the view's origin.
    void ResizeBrowser(const QSize &size);
    void back();
    void forward();
    void reload();
    void stop();
    // Runs `script` in the browser's page; false without a browser.
    QVariant evaluateJavaScript(const QString &script, const QString &url);

protected:
    void customEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    ClientHandler &m_client;
    int m_state = StateNone;
    int m_mode;
    QUrl m_url;
    BrowserView *m_view = nullptr;
    QPointer<BrowserPage> m_browser;
};

#pragma once
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

#include "client/browser/EventPage.h"
#include "client/browser/PageBridge.h"

class ClientHandler;
class ConsoleLog;
class QWebChannel;

// One browser: a page with the native bridge. Every page carries the
// bridge script and a web channel that publishes its PageBridge; the
// bridge serves only documents of a bridge origin. The page reports its
// load ends, navigations and its end to its client handler, and takes the
// page events the handler sends it through its bridge.
class BrowserPage : public QWebEnginePage, public EventPage
{
    Q_OBJECT
public:
    // `client` serves the page and must outlive it.
    explicit BrowserPage(ClientHandler &client, QObject *parent = nullptr);
    ~BrowserPage() override;

    PageBridge *bridge() const { return m_bridge.data(); }
    // What became of the console messages of the client handler's pages,
    // this one's among them.
    const ConsoleLog &consoleLog() const;

    // The page that the error page of a failed load links back to (the
    // view's start page); none until set.
    void setStartPage(std::function<QUrl()> startPage) { m_startPage = std::move(startPage); }

    // The name under which the bridge is published to the page.
    static QString bridgeObjectName();

    QObject *eventPageObject() override { return this; }
    QUrl eventPageUrl() const override { return url(); }
    void takePageEvent(const QString &name, const QJsonArray &arguments) override;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    ClientHandler &m_client;
    QPointer<PageBridge> m_bridge;
    QWebChannel *m_channel;
    std::function<QUrl()> m_startPage;
};

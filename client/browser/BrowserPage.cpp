/*
 * Creates a browser page that carries the native bridge. The constructor registers a PageBridge on
 * a web channel in the main world. It also installs two document-creation scripts: the bridge
 * script for the main frame only, and the console script for every frame. Load errors, address
 * changes and load ends are wired to the error page, the bridge and the client handler. The client
 * handler receives the page's navigations, load ends, console messages and close, and sends page
 * events back through takePageEvent(). The destructor tells the client before it removes the
 * bridge from the channel.
 */
#include "client/browser/BrowserPage.h"

#include "client/browser/BridgeScript.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/ConsoleLog.h"
#include "client/browser/PageBridge.h"
#include "client/browser/content/LoadErrorHandler.h"

#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

QString BrowserPage::bridgeObjectName() { return QStringLiteral("tavroBridge"); }

BrowserPage::BrowserPage(ClientHandler &client, QObject *parent)
    : QWebEnginePage(parent), m_client(client), m_bridge(new PageBridge(this, client)),
      m_channel(new QWebChannel(this))
{
    // The page is made the bridge's parent so that it deletes the bridge. m_bridge is a QPointer,
    // so it becomes null if the bridge is deleted first.
    m_bridge->setParent(this);
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    // Local pages can reach neither file addresses nor remote ones.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, false);

    m_channel->registerObject(bridgeObjectName(), m_bridge);
    // The channel is set in the main world, the same world the bridge script runs in. The script
    // can only reach the transport there.
    setWebChannel(m_channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("tavro-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // The script also checks window.top itself, so subframes are refused twice.
    script.setRunsOnSubFrames(false);
    script.setSourceCode(BridgeScript::source(m_client.bridgeOrigins(), bridgeObjectName()));
    scripts().insert(script);

    QWebEngineScript console;
    console.setName(QStringLiteral("tavro-console"));
    console.setInjectionPoint(QWebEngineScript::DocumentCreation);
    console.setWorldId(QWebEngineScript::MainWorld);
    // Unlike the bridge script, the console script also runs in subframes.
    console.setRunsOnSubFrames(true);
    console.setSourceCode(ConsoleLog::pageScript());
    scripts().insert(console);

    // A failed load shows the program's own error page.
    (new LoadErrorHandler(this, [this] { return m_startPage ? m_startPage() : QUrl(); }))->watch(this);

    connect(this, &QWebEnginePage::urlChanged, m_bridge, &PageBridge::addressChanged);
    // The load result is ignored: the client is told on every load end, with the page's current
    // address.
    connect(this, &QWebEnginePage::loadFinished, this, [this] { m_client.OnLoadEnd(this, url()); });
}

BrowserPage::~BrowserPage()
{
    // The client is told before the bridge is removed from the channel.
    m_client.OnBeforeClose(this);
    m_channel->deregisterObject(m_bridge);
}

const ConsoleLog &BrowserPage::consoleLog() const { return m_client.pageConsole(); }

void BrowserPage::takePageEvent(const QString &name, const QJsonArray &arguments)
{
    if (m_bridge)
        m_bridge->sendEvent(name, arguments);
}

bool BrowserPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    // The client is only informed of navigations. Every navigation is accepted.
    m_client.OnBeforeBrowse(this, url);
    return true;
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                           const QString &source)
{
    Q_UNUSED(line)
    Q_UNUSED(source) // the script's address; the page's says more
    // Bounded however much the page logs.
    m_client.pageConsole().message(level == ErrorMessageLevel ? 2 : level == WarningMessageLevel ? 1 : 0, message,
                                   url());
}

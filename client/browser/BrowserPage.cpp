#include "client/browser/BrowserPage.h"

#include "client/browser/BridgeScript.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/PageBridge.h"
#include "client/browser/content/LoadErrorHandler.h"

#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

QString BrowserPage::bridgeObjectName() { return QStringLiteral("tavroBridge"); }

BrowserPage::BrowserPage(QObject *parent)
    : QWebEnginePage(parent), m_bridge(new PageBridge(this)), m_channel(new QWebChannel(this))
{
    m_bridge->setParent(this);
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, false);

    m_channel->registerObject(bridgeObjectName(), m_bridge);
    setWebChannel(m_channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("tavro-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    const QStringList origins = appClientHandler ? appClientHandler->bridgeOrigins() : QStringList();
    script.setSourceCode(BridgeScript::source(origins, bridgeObjectName()));
    scripts().insert(script);

    // A failed load shows the program's own error page.
    (new LoadErrorHandler(this))->watch(this);

    connect(this, &QWebEnginePage::urlChanged, m_bridge, &PageBridge::addressChanged);
    connect(this, &QWebEnginePage::loadFinished, this, [this] {
        if (appClientHandler)
            appClientHandler->OnLoadEnd(this, url());
    });
}

BrowserPage::~BrowserPage()
{
    if (appClientHandler)
        appClientHandler->OnBeforeClose(this);
    m_channel->deregisterObject(m_bridge);
}

bool BrowserPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    if (appClientHandler)
        appClientHandler->OnBeforeBrowse(this, url);
    return true;
}

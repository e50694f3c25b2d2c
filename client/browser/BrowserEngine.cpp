/*
 * Starts the content responder from a theme pack and builds the engine's command-line flags,
 * adding the host mapping only when the responder listens. It then applies the default profile's
 * settings and installs a request interceptor and a download handler. Both share a RequestStarters
 * record: the interceptor fills it as requests start, and the handler reads it when downloads
 * arrive.
 */
#include "client/browser/BrowserEngine.h"

#include "client/browser/EngineSettings.h"
#include "client/browser/ClientApp.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/content/ContentInterceptor.h"
#include "client/browser/content/ContentRewrite.h"
#include "client/browser/content/DownloadHandler.h"
#include "client/browser/content/RequestStarters.h"
#include "client/browser/content/SaveDialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWebEngineProfile>

BrowserEngine::BrowserEngine(const QString &packPath) : m_content(ContentServer::defaultSettings())
{
    const QString appFolder = QCoreApplication::applicationDirPath();
    // An empty path selects theme.pak next to the executable. If the pack fails to load,
    // construction continues.
    if (!m_content.loadPack(packPath.isEmpty() ? appFolder + QStringLiteral("/theme.pak") : packPath))
        qWarning().noquote() << "theme.pak could not be read; local pages come from the network";

    QStringList flags = ClientApp::chromiumFlags();
    // The host mapping is added only when the responder listens. Otherwise the content host is
    // resolved from the network.
    if (m_content.start())
        flags << m_content.hostResolverFlag();
    else
        qWarning().noquote() << "content responder not started:" << m_content.errorText();
    EngineSettings::exportChromiumFlags(flags);

    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    EngineSettings::applyToProfile(profile);
    // Filled by the interceptor as requests start, read by the download
    // handler as their downloads arrive.
    auto starters = std::make_shared<RequestStarters>();
    // The interceptor is parented to the profile, which therefore deletes it.
    profile->setUrlRequestInterceptor(new ContentInterceptor(
        ContentRewrite(QStringLiteral(TAVRO_CONTENT_HOST), ContentRewrite::defaultPortalAddress()), starters,
        profile));

    m_downloads = std::make_unique<DownloadHandler>(
        appFolder, starters, [this](int total, int received, const QString &path) {
            if (m_progressReceiver)
                m_progressReceiver->SendRefreshDownState(total, received, path);
        });
    m_downloads->attach(profile);
}

BrowserEngine::~BrowserEngine() = default;

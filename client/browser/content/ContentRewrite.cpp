/*
 * Picks the redirect target for an address: the icon font for font requests from content pages,
 * the portal for the live page.
 */
#include "client/browser/content/ContentRewrite.h"

ContentRewrite::ContentRewrite(const QString &host, const QString &portalAddress)
    : m_iconFont(QStringLiteral("http://") + host + QStringLiteral("/frontend/web/css/element-icons.woff")),
      m_portal(portalAddress)
{
}

QString ContentRewrite::defaultPortalAddress()
{
    return QStringLiteral("https://portal.tavro.invalid/");
}

QString ContentRewrite::target(const QString &url, bool byContentPage) const
{
    QString result;
    if (byContentPage && (url.contains(QStringLiteral(".ttf")) || url.contains(QStringLiteral(".woff"))))
        result = m_iconFont;
    // Tested after the font rule, so the portal wins when both match.
    if (url.contains(QStringLiteral("live.html")))
        result = m_portal;
    // A target equal to the address itself gives an empty text, so redirecting never loops.
    return result == url ? QString() : result;
}

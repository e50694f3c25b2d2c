#pragma once
#include <QString>

// The two address rewrites: icon fonts (".ttf", ".woff") that a content
// page asks for go to the content server's own icon font, and the live page
// ("live.html") goes to the web portal, whoever asks. The font rewrite is
// kept to content pages: for anyone else it would turn an address of their
// own into one of the content server. Both tests look at the address as it
// arrived, so an address matching both ends at the portal.
class ContentRewrite
{
public:
    // `host`: the content server's host name; `portalAddress`: the portal's
    // fixed address.
    ContentRewrite(const QString &host, const QString &portalAddress);

    // The address `url` is to be redirected to, or an empty text when it
    // stays as it is; `byContentPage`: a content page asked for it. An
    // address that already is its own rewrite is left alone, so a redirect
    // never loops.
    QString target(const QString &url, bool byContentPage) const;

    QString iconFontAddress() const { return m_iconFont; }
    QString portalAddress() const { return m_portal; }

    static QString defaultPortalAddress();

private:
    QString m_iconFont;
    QString m_portal;
};

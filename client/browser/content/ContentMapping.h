#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class ResourcePack;

// One answer of the content mapping. An unhandled reply means the mapping
// does not answer the address and it is loaded from the network.
struct ContentReply
{
    bool handled = false;
    int status = 200;
    QByteArray statusText;          // empty: the standard text of `status`
    QByteArray mimeType;
    QList<QPair<QByteArray, QByteArray>> headers; // in addition to Content-Type
    QByteArray body;
};

// Maps addresses of the content server onto the resource pack and, for
// screen images, onto image files in the application folder.
//
// The mapping is pure: it keeps no state between requests and reads only
// its settings, the pack and (for screen images) the file system, so one
// object may answer requests from any thread once it is built.
//
// Rules, in order, on the address u (all tests case-sensitive):
//  - u == base                 -> local/<edition>/bbs/index.html
//  - u == base + "my/profile/" -> local/<edition>/bbs/my/profile/index.html
//  - every "/_nuxt/"           -> "/local/<edition>/bbs/_nuxt/"
//  - no "local" in u           -> unhandled
//  - key k = u after the local prefix's length, cut at its first "?"
//  - u ends ".png"/".gif": a key holding "screen_" is a screen image read
//    from a screen folder (screenImagePath) and sent as PNG; other images
//    come from the pack (k percent-decoded); "image/png"
//  - u ends ".mp3": pack content (k percent-decoded), "audio/mpeg", status
//    text "ok", "accept-ranges: bytes" and "Content-Length"
//  - u holds neither ".js" nor ".css": pack content, "text/html"
//  - else pack content, "application/javascript" when the theme path of k
//    holds ".js", "text/css" otherwise
// Missing or empty content leaves the request unhandled.
class ContentMapping
{
public:
    struct Settings
    {
        QString host;          // content server host name
        QString editionName;   // e.g. "Tavro"
        QString themeRoot;     // application folder + "/theme"
        QString appFolder;     // folder of the executable, without a final "/"
    };

    // `pack` must outlive the mapping and stay unchanged while it is used.
    ContentMapping(const Settings &settings, const ResourcePack *pack);

    QString baseAddress() const;  // "http://" + host + "/"
    static QString baseAddress(const QString &host);
    QString localPrefix() const;  // base + "local/"

    // Answers the address `url` (the full address as text).
    ContentReply map(const QString &url) const;

    // The address after the rewrites of the base address and "/_nuxt/".
    QString rewriteAddress(const QString &url) const;

    // The folders screen images are read from: the application folder's
    // "screen" folder, where the page's imported and saved images lie
    // (asked for as screen/screen_7.png), and its edition folder (a key
    // <edition>/devices/TZ583M/screen_1.png names <edition>/screen_1.png).
    QStringList screenFolders() const;

    // The screen image file for `key`: the key is percent-decoded first,
    // "devices/TZ583M/" is dropped from it, and the file it then names
    // relative to the application folder must exist, lie directly in one of
    // the screen folders (also after symbolic links are followed, in the
    // same one) and have a name holding "screen_". An empty text for
    // anything else.
    QString screenImagePath(const QString &key) const;

    // Percent-decodes the UTF-8 bytes of `text` and reads the result as UTF-8.
    static QString percentDecoded(const QString &text);

private:
    ContentReply imageReply(const QString &key) const;
    ContentReply soundReply(const QString &key) const;
    ContentReply packReply(const QString &key, const QByteArray &mimeType) const;

    Settings m_settings;
    const ResourcePack *m_pack;
};

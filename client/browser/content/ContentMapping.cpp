/*
 * Answers an address by rewriting it with rewriteAddress, cutting a key out of it, and choosing by
 * its ending whether imageReply, soundReply or packReply builds the answer. Each builder reads the
 * pack or, for screen images, a checked file, and gives up with an unhandled reply when there is
 * nothing to send.
 */
#include "client/browser/content/ContentMapping.h"

#include "platform/ContainedPath.h"

#include "client/browser/content/ResourcePack.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QUrl>

namespace {
bool endsWithAny(const QString &text, std::initializer_list<const char *> suffixes)
{
    for (const char *suffix : suffixes) {
        if (text.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

// A default reply has handled false, which sends the request on to the network.
ContentReply unhandled() { return ContentReply(); }
} // namespace

ContentMapping::ContentMapping(const Settings &settings, const ResourcePack *pack)
    : m_settings(settings), m_pack(pack)
{
}

QString ContentMapping::baseAddress() const
{
    return baseAddress(m_settings.host);
}

QString ContentMapping::baseAddress(const QString &host)
{
    return QStringLiteral("http://") + host + QLatin1Char('/');
}

QString ContentMapping::localPrefix() const
{
    return baseAddress() + QStringLiteral("local/");
}

QString ContentMapping::percentDecoded(const QString &text)
{
    // The explicit size keeps a decoded NUL, which callers refuse.
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString ContentMapping::rewriteAddress(const QString &url) const
{
    const QString edition = m_settings.editionName;
    if (url == baseAddress())
        return localPrefix() + edition + QStringLiteral("/bbs/index.html");
    if (url == baseAddress() + QStringLiteral("my/profile/"))
        return localPrefix() + edition + QStringLiteral("/bbs/my/profile/index.html");
    QString u = url;
    u.replace(QStringLiteral("/_nuxt/"), QStringLiteral("/local/") + edition + QStringLiteral("/bbs/_nuxt/"));
    return u;
}

QStringList ContentMapping::screenFolders() const
{
    const QDir app(m_settings.appFolder);
    QStringList folders{QDir::cleanPath(app.absoluteFilePath(QStringLiteral("screen")))};
    // Without an edition name its folder would be the application folder.
    if (!m_settings.editionName.isEmpty())
        folders << QDir::cleanPath(app.absoluteFilePath(m_settings.editionName));
    return folders;
}

QString ContentMapping::screenImagePath(const QString &key) const
{
    // Decoded before anything is tested, so an escaped "/" or "." cannot
    // pass a test on the raw text and act as a separator afterwards.
    QString path = percentDecoded(key);
    // Every occurrence is removed, wherever it stands in the decoded path.
    path.remove(QStringLiteral("devices/TZ583M/"));
    const QString file = ContainedPath::existingFile(m_settings.appFolder, path);
    if (file.isEmpty())
        return QString();
    // `written` is the path as asked for, before links are followed; `real` is the file it
    // resolves to. Both names must hold the marker, so neither the asked-for name nor a link's
    // target can do without it.
    const QFileInfo written(QDir::cleanPath(QDir(m_settings.appFolder).absoluteFilePath(path)));
    const QFileInfo real(file);
    const QString marker = QStringLiteral("screen_");
    if (!screenFolders().contains(written.absolutePath()) || !written.fileName().contains(marker)
        || !real.fileName().contains(marker))
        return QString();
    // A link may not lead out of the folder it lies in, not even into the
    // other screen folder.
    const QString folder = QFileInfo(written.absolutePath()).canonicalFilePath();
    // Example: a link screen/screen_1.png leading to <edition>/screen_1.png resolves into a folder
    // other than the canonical screen folder, so it is refused.
    if (folder.isEmpty() || real.absolutePath() != folder)
        return QString();
    return file;
}

ContentReply ContentMapping::imageReply(const QString &key) const
{
    QByteArray body;
    // Tested on the raw key; screenImagePath decodes it again before its own checks.
    if (key.contains(QStringLiteral("screen_"))) {
        const QString path = screenImagePath(key);
        if (path.isEmpty())
            return unhandled();
        QImageReader reader(path);
        // The format is read from the bytes, and the image is saved again as PNG so that the
        // "image/png" type holds whatever the file's extension says.
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        if (image.isNull())
            return unhandled();
        QBuffer buffer(&body);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return unhandled();
    } else {
        body = m_pack->content(percentDecoded(key));
        if (body.isEmpty())
            return unhandled();
    }
    qDebug() << key;
    ContentReply reply;
    reply.handled = true;
    reply.mimeType = "image/png"; // also for GIF contents of the pack
    reply.body = body;
    return reply;
}

ContentReply ContentMapping::soundReply(const QString &key) const
{
    // The Content-Length added below is the size of the pack content.
    ContentReply reply = packReply(percentDecoded(key), "audio/mpeg");
    if (!reply.handled)
        return reply;
    reply.statusText = "ok";
    reply.headers.append(qMakePair(QByteArray("accept-ranges"), QByteArray("bytes")));
    reply.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(reply.body.size())));
    return reply;
}

ContentReply ContentMapping::packReply(const QString &key, const QByteArray &mimeType) const
{
    ContentReply reply;
    reply.body = m_pack->content(key);
    if (reply.body.isEmpty())
        return unhandled();
    reply.handled = true;
    reply.mimeType = mimeType;
    return reply;
}

ContentReply ContentMapping::map(const QString &url) const
{
    const QString u = rewriteAddress(url);
    if (!u.contains(QStringLiteral("local")))
        return unhandled();

    QString key = u.mid(localPrefix().size());
    const int query = key.indexOf(QLatin1Char('?'));
    if (query >= 0)
        key.truncate(query);
    const QString localPath = m_settings.themeRoot + QLatin1Char('/') + key;

    // The endings are tested on u, query included: "a.png?v=1" does not end in ".png", holds
    // neither ".js" nor ".css", and so is answered as "text/html" from the pack.
    if (endsWithAny(u, {".png", ".gif"}))
        return imageReply(key);
    if (u.endsWith(QLatin1String(".mp3")))
        return soundReply(key);
    // A substring test, so ".json" also counts as ".js".
    if (!u.contains(QStringLiteral(".js")) && !u.contains(QStringLiteral(".css")))
        return packReply(key, "text/html");
    // The type is judged on the key without its query: "x.css?y.js" passes the test above but is
    // sent as "text/css".
    return packReply(key, localPath.contains(QStringLiteral(".js")) ? "application/javascript"
                                                                    : "text/css");
}

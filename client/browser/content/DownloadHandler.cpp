#include "client/browser/content/DownloadHandler.h"

#include "client/browser/content/DownloadTarget.h"
#include "client/browser/content/SaveDialog.h"

#include <QDebug>
#include <QFileInfo>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>

DownloadHandler::DownloadHandler(const QString &appFolder, DownStateSender sender,
                                 std::unique_ptr<SaveDialog> dialog, QObject *parent, const QString &contentHost)
    : QObject(parent), m_appFolder(appFolder), m_contentHost(contentHost.toLower()), m_sender(std::move(sender)),
      m_dialog(dialog ? std::move(dialog) : std::make_unique<FileSaveDialog>())
{
}

DownloadHandler::~DownloadHandler() = default;

void DownloadHandler::attach(QWebEngineProfile *profile)
{
    connect(profile, &QWebEngineProfile::downloadRequested, this, &DownloadHandler::onDownloadRequested);
}

bool DownloadHandler::isContentPage(const QUrl &pageUrl) const
{
    return pageUrl.scheme() == QLatin1String("http") && !m_contentHost.isEmpty()
           && pageUrl.host() == m_contentHost && (pageUrl.port() == -1 || pageUrl.port() == 80)
           && pageUrl.userInfo().isEmpty();
}

bool DownloadHandler::isContentAddress(const QUrl &address) const
{
    // A blob's address carries the origin of the page that made it.
    if (address.scheme() == QLatin1String("blob"))
        return isContentPage(QUrl(address.path()));
    return isContentPage(address);
}

QString DownloadHandler::chooseTarget(const QUrl &address, const QUrl &pageUrl, const QString &suggestedName,
                                      const QString &proposedPath)
{
    if (isContentAddress(address) && isContentPage(pageUrl) && !DownloadTarget::needsDialog(suggestedName))
        return DownloadTarget::updatePath(m_appFolder, suggestedName);
    return m_dialog->askSavePath(proposedPath);
}

void DownloadHandler::reportProgress(qint64 total, qint64 received, const QString &path, bool completed)
{
    if (!m_sender)
        return;
    m_sender(low32(total), low32(received), path);
    if (completed)
        m_sender(100, 100, path);
}

void DownloadHandler::onDownloadRequested(QWebEngineDownloadItem *item)
{
    // The engine's own name for the file; the page's suggestion may be
    // empty, then the engine has made one up.
    const QString suggested = item->suggestedFileName().isEmpty() ? item->downloadFileName()
                                                                  : item->suggestedFileName();
    const QString proposed = item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName();
    // url() is the address the answer came from, after redirects.
    const QUrl pageUrl = item->page() ? item->page()->url() : QUrl();
    const QString target = chooseTarget(item->url(), pageUrl, suggested, proposed);
    if (target.isEmpty()) {
        item->cancel();
        return;
    }
    const QFileInfo info(target);
    item->setDownloadDirectory(info.absolutePath());
    item->setDownloadFileName(info.fileName());

    connect(item, &QWebEngineDownloadItem::downloadProgress, this, [this, item](qint64 received, qint64 total) {
        reportProgress(total, received, item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName());
    });
    connect(item, &QWebEngineDownloadItem::finished, this, [this, item] {
        const QString path = item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName();
        if (item->state() != QWebEngineDownloadItem::DownloadCompleted)
            qDebug() << "download ended without completing:" << path << item->interruptReasonString();
        reportProgress(item->totalBytes(), item->receivedBytes(), path,
                       item->state() == QWebEngineDownloadItem::DownloadCompleted);
    });
    item->accept();
}

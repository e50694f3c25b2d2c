/*
 * Handles each download the attached profile requests. onDownloadRequested picks a name and asks
 * chooseTarget for a path, either in the update folder or from the save dialog. It then writes
 * that path into the item's folder and file name, connects the item's progress and finished
 * signals to reportProgress, and only then accepts it. An empty target cancels the item, and
 * nothing is connected for it.
 */
#include "client/browser/content/DownloadHandler.h"

#include "client/browser/content/DownloadTarget.h"
#include "client/browser/content/RequestStarters.h"
#include "client/browser/content/SaveDialog.h"

#include <QDebug>
#include <QFileInfo>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

// A null dialog is replaced by a FileSaveDialog here, so m_dialog is never null and chooseTarget
// calls it unchecked.
DownloadHandler::DownloadHandler(const QString &appFolder, std::shared_ptr<const RequestStarters> starters,
                                 DownStateSender sender, std::unique_ptr<SaveDialog> dialog, QObject *parent)
    : QObject(parent), m_appFolder(appFolder), m_starters(std::move(starters)), m_sender(std::move(sender)),
      m_dialog(dialog ? std::move(dialog) : std::make_unique<FileSaveDialog>())
{
}

DownloadHandler::~DownloadHandler() = default;

void DownloadHandler::attach(QWebEngineProfile *profile)
{
    connect(profile, &QWebEngineProfile::downloadRequested, this, &DownloadHandler::onDownloadRequested);
}

QString DownloadHandler::chooseTarget(const QUrl &address, const QString &suggestedName,
                                      const QString &proposedPath)
{
    // Both tests must pass: a content-page download named "a.zip" still goes to the dialog.
    if (m_starters->startedByContentPage(address) && !DownloadTarget::needsDialog(suggestedName))
        return DownloadTarget::updatePath(m_appFolder, suggestedName);
    return m_dialog->askSavePath(proposedPath);
}

void DownloadHandler::reportProgress(qint64 total, qint64 received, const QString &path, bool completed)
{
    // Without a sender nothing is reported, not even the completion.
    if (!m_sender)
        return;
    // For example, a total of 5368709120 bytes is reported as 1073741824, and an unknown total of
    // -1 stays -1.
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
    // The dialog proposes the engine's own folder and file name, not `suggested`.
    const QString proposed = item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName();
    // url() is the address the answer came from, after redirects.
    const QString target = chooseTarget(item->url(), suggested, proposed);
    if (target.isEmpty()) {
        item->cancel();
        return;
    }
    const QFileInfo info(target);
    // The chosen path is split and set on the item before accept() below.
    item->setDownloadDirectory(info.absolutePath());
    item->setDownloadFileName(info.fileName());

    connect(item, &QWebEngineDownloadItem::downloadProgress, this, [this, item](qint64 received, qint64 total) {
        // The signal passes (received, total), reportProgress takes (total, received). The path is
        // read from the item each time, so it is the one set above.
        reportProgress(total, received, item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName());
    });
    connect(item, &QWebEngineDownloadItem::finished, this, [this, item] {
        const QString path = item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName();
        // A cancelled or interrupted download still gets a last report of its counts, but never
        // (100, 100).
        if (item->state() != QWebEngineDownloadItem::DownloadCompleted)
            qDebug() << "download ended without completing:" << path << item->interruptReasonString();
        reportProgress(item->totalBytes(), item->receivedBytes(), path,
                       item->state() == QWebEngineDownloadItem::DownloadCompleted);
    });
    item->accept();
}

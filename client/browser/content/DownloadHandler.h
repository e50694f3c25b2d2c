#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWebEngineDownloadItem;
class QWebEngineProfile;
class SaveDialog;

// Takes the downloads of a browser profile: decides where each one goes
// (DownloadTarget) and reports its progress to the pages as
// "RefreshDownState".
//
// Only downloads started by a page of the content server's origin may go
// into the update folder without a dialog: any other page (another site, a
// page that is gone, none at all) always gets the save dialog, so it can
// neither place nor replace a file there unasked. Qt WebEngine names the
// page of a download, not its frame: a frame of another site inside a
// content page counts as that page.
//
// Progress reports: (total bytes, received bytes, full path) for every
// progress step and once more when the download ends; a completed download
// then reports (100, 100, path). The counts are the low 32 bits of the
// engine's counts read as signed integers, so sizes beyond 2 GiB wrap.
class DownloadHandler : public QObject
{
    Q_OBJECT
public:
    // Sends the page event "RefreshDownState" (total, received, path) to
    // the pages; any thread may be the caller's.
    using DownStateSender = std::function<void(int total, int received, const QString &path)>;

    // `appFolder`: the application folder; `dialog`: asked for downloads
    // that need one (FileSaveDialog when null); `contentHost`: the content
    // server's host, whose http origin (port 80) may save silently.
    DownloadHandler(const QString &appFolder, DownStateSender sender,
                    std::unique_ptr<SaveDialog> dialog = nullptr, QObject *parent = nullptr,
                    const QString &contentHost = QStringLiteral(TAVRO_CONTENT_HOST));
    ~DownloadHandler() override;

    // Handles every download that `profile` requests from now on.
    void attach(QWebEngineProfile *profile);

    // Whether a page at `pageUrl` is of the content server's origin.
    bool isContentPage(const QUrl &pageUrl) const;

    // The path a download with `suggestedName`, started by the page at
    // `pageUrl` (empty: no page), goes to: the update folder without a
    // dialog for a content page's download that needs none
    // (DownloadTarget), otherwise what the dialog answers (proposing
    // `proposedPath`). Empty when the user cancelled.
    QString chooseTarget(const QUrl &pageUrl, const QString &suggestedName, const QString &proposedPath);

    // Reports one progress step, and the final (100, 100) when `completed`.
    void reportProgress(qint64 total, qint64 received, const QString &path, bool completed = false);

    static int low32(qint64 count) { return int(qint32(quint32(quint64(count) & 0xffffffffu))); }

    void onDownloadRequested(QWebEngineDownloadItem *item);

private:
    QString m_appFolder;
    QString m_contentHost;
    DownStateSender m_sender;
    std::unique_ptr<SaveDialog> m_dialog;
};

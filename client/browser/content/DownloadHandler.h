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
// A download goes into the update folder without a dialog only when its
// own address (after redirects) is on the content server's origin and the
// page it belongs to is a content page. What the page shows when the
// answer arrives proves nothing about who asked: a page of another site
// can start a slow download and then navigate to a content page, and a
// frame of another site inside a content page counts as that page (Qt
// WebEngine names the page of a download, not its frame). So the file's
// own address decides; every other download (another site, a data: or
// foreign blob: address, a redirect away from the content server, a page
// that has left the content server) gets the save dialog and can neither
// place nor replace a file in the update folder unasked.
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
    // Whether a download's address is on the content server's origin: an
    // address of that origin, or a blob: address that a page of that
    // origin made.
    bool isContentAddress(const QUrl &address) const;

    // The path a download of `address` with `suggestedName`, belonging to
    // the page at `pageUrl` (empty: no page), goes to: the update folder
    // without a dialog for a content address of a content page that needs
    // none (DownloadTarget), otherwise what the dialog answers (proposing
    // `proposedPath`). Empty when the user cancelled.
    QString chooseTarget(const QUrl &address, const QUrl &pageUrl, const QString &suggestedName,
                         const QString &proposedPath);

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

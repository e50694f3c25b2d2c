#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWebEngineDownloadItem;
class QWebEngineProfile;
class RequestStarters;
class SaveDialog;

// Takes the downloads of a browser profile: decides where each one goes
// (DownloadTarget) and reports its progress to the pages as
// "RefreshDownState".
//
// A download goes into the update folder without a dialog only when its
// request came the whole way from a content page (RequestStarters: a
// content page's own fresh act, every hop on the content server, no
// history entry, no hop that another site answered) and its own address,
// after redirects, is on the content server's origin. What the view shows
// when the answer arrives proves nothing about who asked: a page of
// another site can start a slow download and then take the view to a
// content page. Every other download (another site, a frame of another
// site inside a content page, a data: or foreign blob: address, a redirect
// away from the content server) gets the save dialog and can neither place
// nor replace a file in the update folder unasked; neither can a site that
// a content page went to, by redirecting back to the content server then
// or later.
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

    // `appFolder`: the application folder; `starters`: who started which
    // request, filled by the profile's request interceptor; `dialog`: asked
    // for downloads that need one (FileSaveDialog when null).
    DownloadHandler(const QString &appFolder, std::shared_ptr<const RequestStarters> starters,
                    DownStateSender sender, std::unique_ptr<SaveDialog> dialog = nullptr,
                    QObject *parent = nullptr);
    ~DownloadHandler() override;

    // Handles every download that `profile` requests from now on.
    void attach(QWebEngineProfile *profile);

    // The path a download of `address` (after redirects) with
    // `suggestedName` goes to: the update folder without a dialog when a
    // content page started it and its name needs none (DownloadTarget),
    // otherwise what the dialog answers (proposing `proposedPath`). Empty
    // when the user cancelled.
    QString chooseTarget(const QUrl &address, const QString &suggestedName, const QString &proposedPath);

    // Reports one progress step, and the final (100, 100) when `completed`.
    void reportProgress(qint64 total, qint64 received, const QString &path, bool completed = false);

    static int low32(qint64 count) { return int(qint32(quint32(quint64(count) & 0xffffffffu))); }

    void onDownloadRequested(QWebEngineDownloadItem *item);

private:
    QString m_appFolder;
    std::shared_ptr<const RequestStarters> m_starters;
    DownStateSender m_sender;
    std::unique_ptr<SaveDialog> m_dialog;
};

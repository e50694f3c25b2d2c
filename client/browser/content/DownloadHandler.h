#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWebEngineDownloadItem;
class QWebEngineProfile;
class SaveDialog;

// Takes the downloads of a browser profile: decides where each one goes
// (DownloadTarget) and reports its progress to the pages as
// "RefreshDownState".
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
    // that need one (FileSaveDialog when null).
    DownloadHandler(const QString &appFolder, DownStateSender sender,
                    std::unique_ptr<SaveDialog> dialog = nullptr, QObject *parent = nullptr);
    ~DownloadHandler() override;

    // Handles every download that `profile` requests from now on.
    void attach(QWebEngineProfile *profile);

    // The path a download with `suggestedName` goes to: the update folder
    // without a dialog, or what the dialog answers for the others (proposing
    // `proposedPath`). Empty when the user cancelled.
    QString chooseTarget(const QString &suggestedName, const QString &proposedPath);

    // Reports one progress step, and the final (100, 100) when `completed`.
    void reportProgress(qint64 total, qint64 received, const QString &path, bool completed = false);

    static int low32(qint64 count) { return int(qint32(quint32(quint64(count) & 0xffffffffu))); }

    void onDownloadRequested(QWebEngineDownloadItem *item);

private:
    QString m_appFolder;
    DownStateSender m_sender;
    std::unique_ptr<SaveDialog> m_dialog;
};

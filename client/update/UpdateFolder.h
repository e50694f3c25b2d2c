#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes the files of an update package into the update folder, and only
// there.
//
// An entry path is relative to the folder, "/" separating its parts; a
// leading "/" and empty or "." parts add nothing. Refused (`write` returns
// false, nothing written): a path with a ".." part, a path that after
// cleaning is not below the folder, a NUL character, a last part that
// names no file ("", ".").
//
// No symbolic link is ever followed below the folder: every folder on the
// way is opened relative to the one before without following links, and a
// link (or any other non-file) where the file should go refuses the entry.
// Missing folders are created one level at a time. The file's data goes to
// a new file beside it that then replaces the target, so an existing file
// is never written through (not even through a hard link), keeps its mode,
// and is never left half-written. The folder itself is opened once, when
// the object is made; when it does not exist every write fails.
class UpdateFolder
{
public:
    explicit UpdateFolder(const QString &path);
    ~UpdateFolder();
    UpdateFolder(const UpdateFolder &) = delete;
    UpdateFolder &operator=(const UpdateFolder &) = delete;

    bool exists() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Writes `data` as the file `entryPath`; true when all of it was written.
    bool write(const QString &entryPath, const QByteArray &data);

    // The folders on the way and the file name of `entryPath`; false when
    // the path is refused (see above).
    static bool split(const QString &entryPath, QStringList &folders, QString &fileName);

private:
    // The folder `folders` below this one, created where missing; -1 when
    // it cannot be created or opened. The caller closes it.
    int openFolders(const QStringList &folders) const;

    QString m_path;
    int m_fd = -1;
};

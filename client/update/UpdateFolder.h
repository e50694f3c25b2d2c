#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// The update folder, reached only through descriptors: package entries are
// written into it, and files downloaded into it are read and removed, and
// nothing outside it is ever touched.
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
// and is never left half-written. Where the file system has unnamed files
// (O_TMPFILE) the data is written into one and gets its temporary name only
// once complete, so a process that dies while writing leaves nothing; the
// short-lived names ".tavro-unpack-<hex>" that a run ended between naming
// and renaming can leave are removed by `removeLeftovers`. The folder
// itself is opened once, when the object is made; when it does not exist
// every operation fails.
class UpdateFolder
{
public:
    // Where a file that was opened lies, to remove that file and no other.
    struct FileId
    {
        dev_t device = 0;
        ino_t inode = 0;
    };

    explicit UpdateFolder(const QString &path);
    ~UpdateFolder();
    UpdateFolder(const UpdateFolder &) = delete;
    UpdateFolder &operator=(const UpdateFolder &) = delete;

    // The update folder or a folder below it, open: entries are written
    // into it by name, and the folders in it opened from it, so that no
    // path is walked again for each entry.
    class OpenFolder
    {
    public:
        OpenFolder(OpenFolder &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
        OpenFolder(const OpenFolder &) = delete;
        OpenFolder &operator=(const OpenFolder &) = delete;
        OpenFolder &operator=(OpenFolder &&) = delete;
        ~OpenFolder();

        bool isOpen() const { return m_fd >= 0; }
        // The folder `name` in this one, made when missing; not open when
        // it cannot be made or opened, or is no folder (a link is none).
        // `name` is one part of an entry path as `split` gives it.
        OpenFolder folder(const QString &name) const;
        // Writes `data` as the file `name` in this folder, as `write` does.
        bool write(const QString &name, const QByteArray &data) const;

    private:
        friend class UpdateFolder;
        explicit OpenFolder(int fd) : m_fd(fd) {}
        int m_fd;
    };

    bool exists() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Writes `data` as the file `entryPath`; true when all of it was written.
    bool write(const QString &entryPath, const QByteArray &data);
    // The update folder itself, open (not open when it does not exist).
    OpenFolder open() const;
    // The longest name a file or folder in the update folder may have, in
    // the file-name encoding.
    int maxNameBytes() const;

    // Reads the regular file `entryPath` (existing folders only, no link
    // followed, never waiting on a pipe or a device) when it holds at most
    // `maxSize` bytes (any `maxSize`; a file beyond what a byte array holds,
    // just under 2 GiB, is refused). False for anything else, also for a
    // file that grew while it was read; then `refusal`, when given, says why.
    bool read(const QString &entryPath, qint64 maxSize, QByteArray &content, FileId &id,
              QString *refusal = nullptr) const;
    // Removes `entryPath` when it is still the file `read` gave `id` for.
    bool remove(const QString &entryPath, const FileId &id) const;

    // The temporary files that earlier runs left anywhere below the folder,
    // removed (up to `maxDepth` folders deep; links are not followed).
    void removeLeftovers(int maxDepth) const;

    // `path`, absolute or relative to the folder, as an entry path: empty
    // when an absolute path does not lie below the folder.
    QString entryPathOf(const QString &path) const;

    // The folders on the way and the file name of `entryPath`; false when
    // the path is refused (see above).
    static bool split(const QString &entryPath, QStringList &folders, QString &fileName);
    // Whether `name` is a temporary file name of this class.
    static bool isTemporaryName(const QByteArray &name);

private:
    // The folder `folders` below this one, created where missing when
    // `create` is set; -1 when it cannot be created or opened. The caller
    // closes it.
    int openFolders(const QStringList &folders, bool create) const;
    // Opens the folder of `entryPath` and gives the file name in it; -1 when
    // the path is refused or a folder is missing.
    int openFolderOf(const QString &entryPath, QByteArray &fileName) const;

    QString m_path;
    int m_fd = -1;
};

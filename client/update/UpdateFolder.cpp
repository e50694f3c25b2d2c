#include "client/update/UpdateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names of the new file before it replaces the target.
constexpr int kTemporaryNameAttempts = 16;
const QByteArray kTemporaryPrefix = QByteArrayLiteral(".tavro-unpack-");
// A byte array holds somewhat less than 2 GiB; a file read whole must fit,
// with the one byte more that shows it grew.
constexpr qint64 kMaxContentSize = qint64(std::numeric_limits<int>::max()) - 64;

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

int openFolderAt(int parent, const QByteArray &name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// The data, and the mode of the file it replaces (when `mode` is set).
bool fill(int fd, const QByteArray &data, const mode_t *mode)
{
    return writeAll(fd, data) && (!mode || ::fchmod(fd, *mode & 07777) == 0);
}

QByteArray temporaryName()
{
    return kTemporaryPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

// Gives the unnamed file `fd` a temporary name in `folder`.
bool nameUnnamed(int fd, int folder, QByteArray &temporary)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporary = temporaryName();
        if (::linkat(AT_FDCWD, self.constData(), folder, temporary.constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

enum class Written { Done, Failed, Unsupported };

// The data written into an unnamed file that is named only once it is
// complete: a run that ends while writing leaves nothing behind.
Written writeUnnamed(int folder, const QByteArray &data, const mode_t *mode, QByteArray &temporary)
{
    Descriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return Written::Unsupported; // the file system has no unnamed files (or will refuse a named one too)
    if (!fill(file.get(), data, mode))
        return Written::Failed;
    if (!nameUnnamed(file.get(), folder, temporary))
        return Written::Unsupported; // no /proc to name it through
    if (::close(file.release()) == 0)
        return Written::Done;
    ::unlinkat(folder, temporary.constData(), 0);
    return Written::Failed;
}

// The same through a named file, removed again when anything fails.
Written writeNamed(int folder, const QByteArray &data, const mode_t *mode, QByteArray &temporary)
{
    Descriptor file;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && file.get() < 0; ++attempt) {
        temporary = temporaryName();
        file.reset(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666));
        if (file.get() < 0 && errno != EEXIST)
            return Written::Failed;
    }
    if (file.get() < 0)
        return Written::Failed;
    const bool filled = fill(file.get(), data, mode);
    if (::close(file.release()) == 0 && filled)
        return Written::Done;
    ::unlinkat(folder, temporary.constData(), 0);
    return Written::Failed;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Removes the temporary files in `folder` and, `depth` levels further, in
// the folders below it.
void removeLeftoversIn(int folder, int depth)
{
    Descriptor listing(::dup(folder));
    if (listing.get() < 0)
        return;
    DIR *dir = ::fdopendir(listing.get());
    if (!dir)
        return;
    listing.release(); // closed with the listing
    QList<QByteArray> folders;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info = {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode) && UpdateFolder::isTemporaryName(name))
            ::unlinkat(folder, entry->d_name, 0);
        else if (S_ISDIR(info.st_mode) && depth > 0)
            folders << name;
    }
    ::closedir(dir);
    for (const QByteArray &name : qAsConst(folders)) {
        const Descriptor below(openFolderAt(folder, name));
        if (below.get() >= 0)
            removeLeftoversIn(below.get(), depth - 1);
    }
}

// Writes `data` as the file `target` in `folder` (see the header).
bool writeFileIn(int folder, const QByteArray &target, const QByteArray &data)
{
    struct stat existing = {};
    const bool replacing = ::fstatat(folder, target.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && !S_ISREG(existing.st_mode))
        return false; // a link, a folder or a device is never written
    if (!replacing && errno != ENOENT)
        return false;

    const mode_t *mode = replacing ? &existing.st_mode : nullptr;
    QByteArray temporary;
    Written written = writeUnnamed(folder, data, mode, temporary);
    if (written == Written::Unsupported)
        written = writeNamed(folder, data, mode, temporary);
    if (written != Written::Done)
        return false;
    if (::renameat(folder, temporary.constData(), folder, target.constData()) == 0)
        return true;
    ::unlinkat(folder, temporary.constData(), 0);
    return false;
}

// One part of an entry path: no separator, nothing that names no file.
bool isOnePart(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name.isValidUtf16();
}

} // namespace

UpdateFolder::UpdateFolder(const QString &path) : m_path(QDir::cleanPath(path))
{
    // The folder itself is the program's own and may be reached through a
    // link; nothing below it is.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

UpdateFolder::~UpdateFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UpdateFolder::split(const QString &entryPath, QStringList &folders, QString &fileName)
{
    folders.clear();
    fileName.clear();
    // A NUL would end the name early; a lone surrogate has no file name and
    // would be written under a replacement character, not as the entry says.
    if (entryPath.contains(QChar(0)) || !entryPath.isValidUtf16())
        return false;
    const QStringList parts = entryPath.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return false;
    const QString last = parts.last();
    if (last.isEmpty() || last == QLatin1String("."))
        return false;
    // Checked again on the cleaned path, as every path of a package is.
    const QString root = QStringLiteral("/update");
    const QString cleaned = QDir::cleanPath(root + QLatin1Char('/') + entryPath);
    if (!cleaned.startsWith(root + QLatin1Char('/')) || cleaned.size() <= root.size() + 1)
        return false;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (!parts.at(i).isEmpty() && parts.at(i) != QLatin1String("."))
            folders << parts.at(i);
    }
    fileName = last;
    return true;
}

bool UpdateFolder::isTemporaryName(const QByteArray &name)
{
    const int digits = name.size() - kTemporaryPrefix.size();
    if (!name.startsWith(kTemporaryPrefix) || digits < 1 || digits > 16)
        return false;
    return std::all_of(name.cbegin() + kTemporaryPrefix.size(), name.cend(), isHexDigit);
}

QString UpdateFolder::entryPathOf(const QString &path) const
{
    if (QDir::isRelativePath(path))
        return path;
    const QString cleaned = QDir::cleanPath(path);
    // The folder as configured, or as it really lies when reached through a link.
    for (const QString &folder : {m_path, QFileInfo(m_path).canonicalFilePath()}) {
        if (!folder.isEmpty() && cleaned.startsWith(folder + QLatin1Char('/')))
            return cleaned.mid(folder.size() + 1);
    }
    return QString();
}

int UpdateFolder::openFolders(const QStringList &folders, bool create) const
{
    Descriptor current(::dup(m_fd));
    for (const QString &folder : folders) {
        if (current.get() < 0)
            return -1;
        const QByteArray name = QFile::encodeName(folder);
        if (create && ::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            return -1;
        current.reset(openFolderAt(current.get(), name));
    }
    return current.release();
}

int UpdateFolder::openFolderOf(const QString &entryPath, QByteArray &fileName) const
{
    QStringList folders;
    QString name;
    if (m_fd < 0 || entryPath.isEmpty() || !split(entryPath, folders, name))
        return -1;
    fileName = QFile::encodeName(name);
    return openFolders(folders, false);
}

bool UpdateFolder::write(const QString &entryPath, const QByteArray &data)
{
    QStringList folders;
    QString fileName;
    if (m_fd < 0 || !split(entryPath, folders, fileName))
        return false;
    const Descriptor folder(openFolders(folders, true));
    return folder.get() >= 0 && writeFileIn(folder.get(), QFile::encodeName(fileName), data);
}

UpdateFolder::OpenFolder UpdateFolder::open() const
{
    return OpenFolder(m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
}

int UpdateFolder::maxNameBytes() const
{
    const long max = m_fd < 0 ? -1 : ::fpathconf(m_fd, _PC_NAME_MAX);
    return max > 0 && max < std::numeric_limits<int>::max() ? int(max) : NAME_MAX;
}

UpdateFolder::OpenFolder::~OpenFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UpdateFolder::OpenFolder UpdateFolder::OpenFolder::folder(const QString &name) const
{
    if (m_fd < 0 || !isOnePart(name))
        return OpenFolder(-1);
    const QByteArray encoded = QFile::encodeName(name);
    if (::mkdirat(m_fd, encoded.constData(), 0777) != 0 && errno != EEXIST)
        return OpenFolder(-1);
    return OpenFolder(openFolderAt(m_fd, encoded));
}

bool UpdateFolder::OpenFolder::write(const QString &name, const QByteArray &data) const
{
    return m_fd >= 0 && isOnePart(name) && writeFileIn(m_fd, QFile::encodeName(name), data);
}

bool UpdateFolder::read(const QString &entryPath, qint64 maxSize, QByteArray &content, FileId &id,
                        QString *refusal) const
{
    auto refuse = [refusal](const QString &why) {
        if (refusal)
            *refusal = why;
        return false;
    };
    QByteArray name;
    const Descriptor folder(openFolderOf(entryPath, name));
    if (folder.get() < 0)
        return refuse(m_fd < 0 ? QStringLiteral("the update folder does not exist")
                               : QStringLiteral("no such folder in the update folder (or a link on the way)"));
    // Not blocking: a pipe or a device put in the file's place opens at once
    // and is then refused.
    const Descriptor file(
        ::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return refuse(errno == ELOOP ? QStringLiteral("a link, not a file")
                                     : QStringLiteral("cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info = {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(QStringLiteral("not a regular file"));
    if (info.st_size > maxSize || info.st_size >= kMaxContentSize)
        return refuse(QStringLiteral("%1 bytes, more than %2").arg(info.st_size).arg(std::min(maxSize, kMaxContentSize - 1)));
    content.resize(int(info.st_size) + 1); // one more, to see a file that grew after the check
    qint64 total = 0;
    while (total < content.size()) {
        const ssize_t got = ::read(file.get(), content.data() + total, size_t(content.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            break;
        total += got;
    }
    if (total > info.st_size)
        return refuse(QStringLiteral("it grew while it was read")); // what it holds now was never checked
    content.resize(int(total));
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return true;
}

bool UpdateFolder::remove(const QString &entryPath, const FileId &id) const
{
    QByteArray name;
    const Descriptor folder(openFolderOf(entryPath, name));
    struct stat info = {};
    if (folder.get() < 0 || ::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || info.st_dev != id.device || info.st_ino != id.inode)
        return false;
    return ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

void UpdateFolder::removeLeftovers(int maxDepth) const
{
    if (m_fd >= 0)
        removeLeftoversIn(m_fd, maxDepth);
}

#include "client/update/UpdateFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names of the new file before it replaces the target.
constexpr int kTemporaryNameAttempts = 16;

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

QByteArray temporaryName()
{
    return ".tavro-unpack-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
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
    if (entryPath.contains(QChar(0)))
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

int UpdateFolder::openFolders(const QStringList &folders) const
{
    Descriptor current(::dup(m_fd));
    for (const QString &folder : folders) {
        if (current.get() < 0)
            return -1;
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            return -1;
        current.reset(openFolderAt(current.get(), name));
    }
    return current.release();
}

bool UpdateFolder::write(const QString &entryPath, const QByteArray &data)
{
    QStringList folders;
    QString fileName;
    if (m_fd < 0 || !split(entryPath, folders, fileName))
        return false;
    const Descriptor folder(openFolders(folders));
    if (folder.get() < 0)
        return false;
    const QByteArray target = QFile::encodeName(fileName);

    struct stat existing = {};
    const bool replacing = ::fstatat(folder.get(), target.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && !S_ISREG(existing.st_mode))
        return false; // a link, a folder or a device is never written
    if (!replacing && errno != ENOENT)
        return false;

    QByteArray temporary;
    Descriptor file;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && file.get() < 0; ++attempt) {
        temporary = temporaryName();
        file.reset(::openat(folder.get(), temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.get() < 0 && errno != EEXIST)
            return false;
    }
    if (file.get() < 0)
        return false;

    bool written = writeAll(file.get(), data);
    if (written && replacing)
        written = ::fchmod(file.get(), existing.st_mode & 07777) == 0;
    written = ::close(file.release()) == 0 && written;
    if (written && ::renameat(folder.get(), temporary.constData(), folder.get(), target.constData()) == 0)
        return true;
    ::unlinkat(folder.get(), temporary.constData(), 0);
    return false;
}

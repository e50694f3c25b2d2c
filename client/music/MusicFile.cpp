/*
 * Opens the path read-only without blocking and keeps the descriptor only when fstat shows a
 * regular file; the destructor closes a kept descriptor.
 */
#include "client/music/MusicFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MusicFile::MusicFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_openError = errno;
        return;
    }
    struct stat info = {};
    // The open succeeded here, so m_openError stays 0.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_notRegular = true;
        ::close(fd);
        return;
    }
    m_fd = fd;
}

MusicFile::~MusicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

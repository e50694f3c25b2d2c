#include "platform/SocketFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

static_assert(SocketFolder::kMaxSocketPathBytes == sizeof(sockaddr_un::sun_path) - 1,
              "a local socket's path and its closing zero fill sun_path");

const char kFallbackName[] = "run";

// Why `path` (named `what` in the reason) cannot be trusted, or an empty
// text when it can: it must be a folder of this user that no other user can
// write to. `followLinks` false refuses a symbolic link in its place.
QString untrustedFolder(const QString &what, const QString &path, bool followLinks)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if ((followLinks ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status)) != 0)
        return QStringLiteral("cannot use %1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 %2 is not a folder").arg(what, path);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 belongs to user %3, not to this user").arg(what, path).arg(status.st_uid);
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 %2 can be written by other users (mode %3)")
            .arg(what, path)
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

// Makes `path` with mode 0700 when it is missing; an existing one is left as
// it is, for the checks to judge.
void makeIfMissing(const QString &path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    QDir().mkpath(QFileInfo(path).path());
    ::mkdir(QFile::encodeName(path).constData(), 0700);
}

} // namespace

SocketFolder::SocketFolder(const QString &runtimeFolder, const QString &userFolder, const QString &socketName)
    : m_socketName(socketName)
{
    const bool runtime = !runtimeFolder.isEmpty() && QFileInfo(runtimeFolder).isDir();
    m_folder = runtime ? runtimeFolder : userFolder + QLatin1Char('/') + QLatin1String(kFallbackName);

    const int pathBytes = QFile::encodeName(m_folder + QLatin1Char('/') + socketName).size();
    if (pathBytes > kMaxSocketPathBytes) {
        m_refusal = QStringLiteral("socket folder %1 is too long for a local socket (%2 bytes with the socket name, "
                                   "at most %3); set XDG_RUNTIME_DIR to a shorter folder of this user's own")
                        .arg(m_folder)
                        .arg(pathBytes)
                        .arg(kMaxSocketPathBytes);
        return;
    }
    if (runtime) {
        // The user's own setting: a link there is theirs.
        m_refusal = untrustedFolder(QStringLiteral("socket folder"), m_folder, true);
        return;
    }
    makeIfMissing(userFolder);
    m_refusal = untrustedFolder(QStringLiteral("the socket folder's parent"), userFolder, true);
    if (!m_refusal.isEmpty())
        return;
    makeIfMissing(m_folder);
    m_refusal = untrustedFolder(QStringLiteral("socket folder"), m_folder, false);
}

QString SocketFolder::socketPath() const
{
    return usable() ? m_folder + QLatin1Char('/') + m_socketName : QString();
}

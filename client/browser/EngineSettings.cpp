#include "client/browser/EngineSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineProfile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Makes `path` and the missing folders above it (owner-only). Empty when
// it is a folder afterwards; else the folder that could not be made and
// the system's reason.
QString makeFolders(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0)
        return QString();
    int error = errno;
    // A folder above is missing, or is no folder: that one is named.
    if (error == ENOENT || error == ENOTDIR) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        const QString above = makeFolders(parent);
        if (!above.isEmpty())
            return above;
        if (::mkdir(name.constData(), 0700) == 0)
            return QString();
        error = errno;
    }
    if (error == EEXIST && QFileInfo(path).isDir())
        return QString();
    if (error == EEXIST)
        return path + QStringLiteral(": not a folder");
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

QString makePrivateFolder(const QString &path)
{
    const QString refusal = makeFolders(path);
    if (refusal.isEmpty())
        QFile::setPermissions(path, kOwnerOnly);
    return refusal;
}
} // namespace

namespace EngineSettings {

QString userFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/tavro");
    makePrivateFolder(folder); // whoever writes into it says when that fails
    return folder;
}

QString cacheFolder() { return userFolder() + QStringLiteral("/krv"); }
QString logFile() { return userFolder() + QStringLiteral("/krv.log"); }
qint64 logLimitBytes() { return 8 * 1024 * 1024; }
QString userAgent() { return QStringLiteral("Tavro"); }
QString locale() { return QStringLiteral("zh"); }
QColor backgroundColor() { return QColor::fromRgba(0xFF222529); }

bool checkFirstRun(QString *refusal)
{
    const QString folder = cacheFolder();
    const QFileInfo info(folder);
    if (info.isDir())
        return false;
    // The engine makes the folder once it uses it; here only its place is
    // checked: a start killed before that leaves nothing that would make the
    // next start no first run.
    const QString parent = info.path();
    QString reason = makePrivateFolder(parent);
    if (reason.isEmpty() && (info.exists() || info.isSymLink()))
        reason = folder + QStringLiteral(": not a folder");
    else if (reason.isEmpty() && ::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0)
        reason = parent + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (refusal && !reason.isEmpty())
        *refusal = QStringLiteral("cannot make the cache folder %1 (%2)").arg(folder, reason);
    return true;
}

bool cacheFolderExists()
{
    return QFileInfo(cacheFolder()).isDir();
}

QStringList chromiumFlags(const QStringList &switches)
{
    // --lang sets the engine's own locale (what a page reads from
    // navigator.language); the profile's accept-language covers requests.
    // The engine's log starts at warnings: at the level of information it
    // writes a line for every console message of every page, on the GUI
    // thread, which a page flooding the console turns into a backlog that
    // the GUI thread never catches up with. The pages' console messages are
    // logged by the program itself, bounded (ConsoleLog).
    QStringList flags{QStringLiteral("--enable-logging"),
                      QStringLiteral("--log-level=1"),
                      QStringLiteral("--log-file=") + logFile(),
                      QStringLiteral("--lang=") + locale()};
    flags << switches;
    return flags;
}

void exportChromiumFlags(const QStringList &switches)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags(switches).join(QLatin1Char(' ')).toLocal8Bit());
}

void applyToProfile(QWebEngineProfile *profile)
{
    // The engine's cache, made as the engine starts to use it (the engine
    // itself would wait for the first page), so that every run that got
    // this far counts as the first run it was.
    makePrivateFolder(cacheFolder());
    profile->setHttpUserAgent(userAgent());
    profile->setHttpAcceptLanguage(locale());
    profile->setCachePath(cacheFolder());
    profile->setPersistentStoragePath(cacheFolder());
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
}

} // namespace EngineSettings

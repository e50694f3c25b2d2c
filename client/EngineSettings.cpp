#include "client/EngineSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineProfile>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString makePrivateFolder(const QString &path)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, kOwnerOnly);
    return path;
}
} // namespace

namespace EngineSettings {

namespace {
constexpr qint64 kLogLimitBytes = 8 * 1024 * 1024;
}

QString userFolder()
{
    return makePrivateFolder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                             + QStringLiteral("/tavro"));
}

QString cacheFolder() { return userFolder() + QStringLiteral("/krv"); }
QString logFile() { return userFolder() + QStringLiteral("/krv.log"); }
QString userAgent() { return QStringLiteral("Tavro"); }
QString locale() { return QStringLiteral("zh"); }
QColor backgroundColor() { return QColor::fromRgba(0xFF222529); }

bool checkFirstRun()
{
    const QString folder = cacheFolder();
    if (QFileInfo(folder).isDir())
        return false;
    makePrivateFolder(folder);
    return true;
}

bool redirectLogToFile()
{
    // Every start appends; a log grown past its limit is set aside first,
    // so it never grows without bound. A running instance keeps writing to
    // the file it opened, now under the old name.
    const QString path = logFile();
    if (QFileInfo(path).size() > kLogLimitBytes) {
        QFile::remove(path + QStringLiteral(".old"));
        QFile::rename(path, path + QStringLiteral(".old"));
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool redirected = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return redirected;
}

QStringList chromiumFlags(const QStringList &switches)
{
    // --lang sets the engine's own locale (what a page reads from
    // navigator.language); the profile's accept-language covers requests.
    QStringList flags{QStringLiteral("--enable-logging"),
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
    profile->setHttpUserAgent(userAgent());
    profile->setHttpAcceptLanguage(locale());
    profile->setCachePath(cacheFolder());
    profile->setPersistentStoragePath(cacheFolder());
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
}

} // namespace EngineSettings

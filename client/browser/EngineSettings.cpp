#include "client/browser/EngineSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineProfile>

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

QString userFolder()
{
    return makePrivateFolder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                             + QStringLiteral("/tavro"));
}

QString cacheFolder() { return userFolder() + QStringLiteral("/krv"); }
QString logFile() { return userFolder() + QStringLiteral("/krv.log"); }
qint64 logLimitBytes() { return 8 * 1024 * 1024; }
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
    profile->setHttpUserAgent(userAgent());
    profile->setHttpAcceptLanguage(locale());
    profile->setCachePath(cacheFolder());
    profile->setPersistentStoragePath(cacheFolder());
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
}

} // namespace EngineSettings

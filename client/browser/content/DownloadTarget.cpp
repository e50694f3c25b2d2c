/*
 * Pure string helpers that turn a page's suggested name into a path inside the update folder, and
 * decide when the user must be asked instead.
 */
#include "client/browser/content/DownloadTarget.h"

#include <QDir>

bool DownloadTarget::needsDialog(const QString &suggestedName)
{
    return suggestedName.contains(QStringLiteral("macro")) || suggestedName.contains(QStringLiteral("rar"))
           || suggestedName.contains(QStringLiteral("zip"));
}

QString DownloadTarget::safeFileName(const QString &suggestedName)
{
    QString name = suggestedName;
    name.remove(QChar(0));
    const int slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    // For example, "..\\x/evil.exe " keeps only "evil.exe", and "dir/" leaves "", which becomes
    // "download".
    name = name.mid(slash + 1).trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("download");
    return name;
}

QString DownloadTarget::updateFolder(const QString &appFolder)
{
    // For example, app folder "/app/../app" gives "/app/../app/update", cleaned to "/app/update".
    return QDir::cleanPath(QDir(appFolder).absoluteFilePath(QStringLiteral("update")));
}

QString DownloadTarget::updatePath(const QString &appFolder, const QString &suggestedName)
{
    return updateFolder(appFolder) + QLatin1Char('/') + safeFileName(suggestedName);
}

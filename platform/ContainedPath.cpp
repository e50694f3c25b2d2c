/*
 * Resolves a path against a folder and accepts it only as an existing regular file that lies
 * inside the folder, both after cleaning and after symbolic links are resolved.
 */
#include "platform/ContainedPath.h"

#include <QDir>
#include <QFileInfo>

namespace {
bool isBelow(const QString &path, const QString &folder)
{
    // The trailing slash keeps /data from matching /database, and the size check rejects the
    // folder followed by a lone slash.
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'))
        && path.size() > folder.size() + 1;
}
} // namespace

QString ContainedPath::existingFile(const QString &folder, const QString &path)
{
    if (path.contains(QChar(0)) || folder.isEmpty())
        return QString();
    const QString root = QDir::cleanPath(folder);
    const QString written = QDir::cleanPath(QDir(root).absoluteFilePath(path));
    if (!isBelow(written, root))
        return QString();
    const QString real = QFileInfo(written).canonicalFilePath();
    // canonicalFilePath is empty for a missing file, which isBelow rejects.
    if (!isBelow(real, QFileInfo(root).canonicalFilePath()) || !QFileInfo(real).isFile())
        return QString();
    return real;
}

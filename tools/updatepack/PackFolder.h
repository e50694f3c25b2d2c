#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

// The files below a folder, as an update package may hold them. Only
// regular files and folders are taken: a symbolic link is refused, not
// followed or left out, since a link to a file outside the folder would
// put that file into the package, and anything else (a named pipe, a
// socket, a device) is no file to pack. A folder that would make a package
// beyond what Tavro unpacks (UpdatePackageLimits: entries, folders, path
// length and depth, the decoded block's size) is refused too, so that
// nothing is written that Tavro would not unpack.
class PackFolder
{
public:
    // Walks `folder` (absolute); `header` is the package's header text,
    // which counts towards the block's size. False, with errorText() naming
    // the path and what to do, when the folder cannot be packed.
    bool scan(const QString &folder, const QString &header);

    // The files' paths relative to the folder, "/" separated, sorted.
    const QStringList &files() const { return m_files; }
    QString errorText() const { return m_error; }

private:
    bool walk(const QString &relative, int depth);
    bool addFile(const QString &relative, qint64 size, int depth);
    bool fail(const QString &text);

    QString m_root;
    QStringList m_files;
    QSet<QString> m_folders; // every folder an entry's path names
    qint64 m_blockBytes = 0;
    QString m_error;
};

/*
 * Walks a folder tree and collects the relative paths of its regular files, refusing the whole
 * folder on a symbolic link, a special file, or anything beyond the package limits. scan resets
 * every member, counts the header and entry count towards the block size, then starts walk at the
 * root. walk recurses through subfolders, hands each file to addFile, and records in m_folders the
 * folders that directly hold files, together with their ancestors. addFile checks the entry count,
 * depth, path bytes and running block size before it accepts a path. Every refusal goes through
 * fail, which stores the text and returns false; each caller then returns at once, so the first
 * refusal ends the scan.
 */
#include "tools/updatepack/PackFolder.h"

#include "client/update/UpdatePackageLimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A text as a Qt data stream of version 14 writes it: its byte length, then
// its UTF-16 units.
qint64 streamedTextBytes(const QString &text)
{
    // Each UTF-16 unit is two bytes, so a character outside the BMP counts twice; "pack" gives 4 +
    // 8 = 12.
    return 4 + 2 * qint64(text.size());
}

} // namespace

bool PackFolder::scan(const QString &folder, const QString &header)
{
    m_root = folder;
    m_files.clear();
    m_folders.clear();
    m_error.clear();
    // The extra 4 bytes are the qint32 entry count.
    m_blockBytes = streamedTextBytes(header) + 4; // the header and the entry count
    if (!walk(QString(), 0))
        return false;
    // The sort is needed even though each folder is listed by name: "a/x" is found before "a.txt",
    // but '.' sorts below '/', so the sorted list puts "a.txt" first.
    m_files.sort();
    return true;
}

bool PackFolder::walk(const QString &relative, int depth)
{
    const QDir dir(relative.isEmpty() ? m_root : m_root + QLatin1Char('/') + relative);
    // Hidden and System make dotfiles, pipes, sockets and devices show up here, so they reach the
    // checks below instead of being skipped.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    bool holdsFiles = false;
    for (const QFileInfo &entry : entries) {
        const QString path = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        // Tested first: the other tests follow the link.
        if (entry.isSymLink()) {
            return fail(QStringLiteral("%1 is a symbolic link (to %2): links are not packed; put the file or folder "
                                       "itself there, or leave the link out")
                            .arg(entry.filePath(), entry.symLinkTarget()));
        }
        if (entry.isDir()) {
            // Depth counts folder levels below the root: a file in the root is at depth 0, and
            // "a/b/f" is at depth 2.
            if (!walk(path, depth + 1))
                return false;
        } else if (entry.isFile()) {
            if (!addFile(path, entry.size(), depth))
                return false;
            holdsFiles = true;
        } else {
            return fail(QStringLiteral("%1 is neither a file nor a folder (a pipe, socket or device): leave it out")
                            .arg(entry.filePath()));
        }
    }
    // A folder is named by the entries below it; one that holds none
    // directly is named by those further down, which add it then.
    if (holdsFiles && !relative.isEmpty()) {
        // For "a/b" this inserts "a" and "a/b"; the set drops repeats, and folders with no files
        // anywhere below them are never counted.
        const QStringList parts = relative.split(QLatin1Char('/'));
        for (int i = 1; i <= parts.size(); ++i)
            m_folders.insert(QStringList(parts.mid(0, i)).join(QLatin1Char('/')));
        if (m_folders.size() > UpdatePackageLimits::kMaxFolders) {
            return fail(QStringLiteral("%1 holds files in more than %2 folders; Tavro unpacks at most %2 folders "
                                       "from one package: pack them in several")
                            .arg(m_root).arg(UpdatePackageLimits::kMaxFolders));
        }
    }
    return true;
}

bool PackFolder::addFile(const QString &relative, qint64 size, int depth)
{
    const QString path = m_root + QLatin1Char('/') + relative;
    // Checked before the append, so the first file past kMaxEntries is refused.
    if (m_files.size() >= UpdatePackageLimits::kMaxEntries) {
        return fail(QStringLiteral("%1 holds more than %2 files; Tavro unpacks at most %2 files from one package: "
                                   "pack them in several")
                        .arg(m_root).arg(UpdatePackageLimits::kMaxEntries));
    }
    if (depth > UpdatePackageLimits::kMaxPathDepth) {
        return fail(QStringLiteral("%1 lies %2 folders deep; Tavro unpacks files at most %3 folders deep")
                        .arg(path).arg(depth).arg(UpdatePackageLimits::kMaxPathDepth));
    }
    // The limit is on the path's bytes in the local 8-bit encoding, not on its characters.
    if (QFile::encodeName(relative).size() > UpdatePackageLimits::kMaxPathBytes) {
        return fail(QStringLiteral("%1: its path in the folder is longer than the %2 bytes Tavro unpacks")
                        .arg(path).arg(UpdatePackageLimits::kMaxPathBytes));
    }
    // Path, size and data, as the block holds them.
    m_blockBytes += streamedTextBytes(relative) + 4 + 4 + size;
    // For "a/b" with 10 bytes of data, the running total grows by 10 + 4 + 4 + 10 = 28.
    if (m_blockBytes > UpdatePackageLimits::kMaxBlockSize) {
        return fail(QStringLiteral("%1 holds more than Tavro unpacks from one package (%2 bytes in all, with the "
                                   "paths): pack it in several")
                        .arg(m_root).arg(UpdatePackageLimits::kMaxBlockSize));
    }
    m_files << relative;
    return true;
}

bool PackFolder::fail(const QString &text)
{
    // Only the latest refusal is kept; scan clears it again.
    m_error = text;
    return false;
}

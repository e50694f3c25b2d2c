#include "client/update/EntryTree.h"

#include <QFile>

EntryTree::EntryTree(int maxFolders, int maxNameBytes)
    : m_maxFolders(maxFolders), m_maxNameBytes(maxNameBytes), m_folders(1), m_names(1)
{
}

bool EntryTree::nameFits(const QString &name) const
{
    return QFile::encodeName(name).size() <= m_maxNameBytes;
}

EntryTree::Added EntryTree::add(const QStringList &folders, const QString &fileName, qint64 tag)
{
    // First walk the folders that exist and check the rest; change nothing
    // until the entry is known to fit.
    int current = kRoot;
    int existing = 0;
    for (; existing < folders.size(); ++existing) {
        const int next = m_names.at(current).folders.value(folders.at(existing), -1);
        if (next < 0)
            break;
        current = next;
    }
    const int added = folders.size() - existing;
    if (added > m_maxFolders - folderCount())
        return Added::TooManyFolders;
    for (int i = existing; i < folders.size(); ++i) {
        // A file named so in the folder this one goes into: only the first
        // new folder can meet one, the others go into new folders.
        if (!nameFits(folders.at(i)) || (i == existing && m_names.at(current).files.contains(folders.at(i))))
            return Added::Unwritable;
    }
    if (!nameFits(fileName) || (added == 0 && m_names.at(current).folders.contains(fileName)))
        return Added::Unwritable;

    for (int i = existing; i < folders.size(); ++i) {
        const int next = m_folders.size();
        m_folders.append(Folder{folders.at(i), {}, {}});
        m_names.append(Names());
        m_folders[current].folders.append(next);
        m_names[current].folders.insert(folders.at(i), next);
        current = next;
    }
    m_folders[current].entries.append(tag);
    m_names[current].files.insert(fileName);
    ++m_entryCount;
    return Added::Ok;
}

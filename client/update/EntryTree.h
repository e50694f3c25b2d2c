#pragma once
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The folders that a package's entries name, as a tree, with the entries
// of each folder in package order. Built before anything is written: it
// counts the folders a package would make, and it lets the writing make
// and open each folder once, whatever the order of the entries.
//
// Written folder by folder, the entries of a package are written in
// another order than the package's own. What would make the package fail
// in its own order is therefore found while adding, at the entry where it
// would fail: a file where an earlier entry puts a folder, a folder where
// an earlier entry puts a file, a name longer than the file system takes.
class EntryTree
{
public:
    enum class Added {
        Ok,
        TooManyFolders, // the entry would make the tree hold more than `maxFolders` folders
        Unwritable,     // the entry cannot be written after those before it (see above)
    };

    struct Folder
    {
        QString name;              // empty for the root
        QVector<int> folders;      // the folders in it, in the order the package first names them
        QVector<qint64> entries;   // the entries' tags, in package order
    };

    static constexpr int kRoot = 0;

    // `maxNameBytes`: the longest name a file or folder may have, in the
    // file-name encoding.
    EntryTree(int maxFolders, int maxNameBytes);

    // Adds the entry `tag` (the caller's, e.g. where it lies) whose path is
    // `folders` and then `fileName`, parts as UpdateFolder::split gives
    // them. On anything but Ok the tree is as it was.
    Added add(const QStringList &folders, const QString &fileName, qint64 tag);

    const Folder &folder(int index) const { return m_folders.at(index); }
    // The folders below the root.
    int folderCount() const { return m_folders.size() - 1; }
    bool isEmpty() const { return m_entryCount == 0; }

private:
    // What a folder holds, by name, to find conflicts.
    struct Names
    {
        QHash<QString, int> folders;
        QSet<QString> files;
    };

    bool nameFits(const QString &name) const;

    const int m_maxFolders;
    const int m_maxNameBytes;
    QVector<Folder> m_folders;
    QVector<Names> m_names;
    qint64 m_entryCount = 0;
};

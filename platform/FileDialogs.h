#pragma once
#include <QString>
#include <QStringList>

class QWidget;

// The modal file dialogs of the script functions.
//
// Each call opens one modal dialog and returns when the user closed it; an
// empty result means the dialog was cancelled. `lastVisitedFolder` is the
// folder in which a newly created dialog would open, which is the folder
// the user last visited in a file dialog (empty when no dialog ran yet).
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    // `path` is the start folder, or the start folder + "/" + a suggested name.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &path,
                                 const QString &filter) = 0;
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                 const QString &filter) = 0;
    // Several files; in the order the dialog gives them.
    virtual QStringList openFileNames(QWidget *parent, const QString &caption,
                                      const QString &folder, const QString &filter) = 0;
    virtual QString lastVisitedFolder() = 0;
};

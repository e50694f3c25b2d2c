#pragma once
#include "platform/FileDialogs.h"

// The desktop's own file dialogs through QFileDialog.
class NativeFileDialogs : public FileDialogs
{
public:
    QString saveFileName(QWidget *parent, const QString &caption, const QString &path,
                         const QString &filter) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                         const QString &filter) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter) override;
    // Asks a fresh dialog where it would open: QFileDialog keeps the folder
    // last visited for exactly that purpose.
    QString lastVisitedFolder() override;
};

/*
 * Shows QFileDialog's save dialog, with no parent or caption, proposing the given path.
 */
#include "client/browser/content/SaveDialog.h"

#include <QFileDialog>

QString FileSaveDialog::askSavePath(const QString &proposedPath)
{
    return QFileDialog::getSaveFileName(nullptr, QString(), proposedPath);
}

/*
 * Each FileDialogs call goes straight to the matching static QFileDialog function, which returns
 * an empty string or list when the user cancels; lastVisitedFolder builds a dialog of its own
 * instead.
 */
#include "platform/NativeFileDialogs.h"

#include <QFileDialog>

QString NativeFileDialogs::saveFileName(QWidget *parent, const QString &caption,
                                        const QString &path, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, path, filter);
}

QString NativeFileDialogs::openFileName(QWidget *parent, const QString &caption,
                                        const QString &folder, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList NativeFileDialogs::openFileNames(QWidget *parent, const QString &caption,
                                             const QString &folder, const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString NativeFileDialogs::lastVisitedFolder()
{
    // Never shown: it is only constructed so that its directory() can be read, and it is destroyed
    // on return.
    QFileDialog probe;
    return probe.directory().absolutePath();
}

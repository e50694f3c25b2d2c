#pragma once
#include <QString>

// Where a download that a page starts goes.
//
// A suggested name that holds none of "macro", "rar" and "zip" (tested
// case-sensitively) goes without a dialog into the "update" folder of the
// application folder; any other asks the user through a save dialog. Only
// the last path component of the suggested name is used, and names that
// would not be a plain file name there ("", ".", "..") become "download",
// so a target in the update folder never leaves it.
class DownloadTarget
{
public:
    static bool needsDialog(const QString &suggestedName);

    // The suggested name reduced to a plain file name.
    static QString safeFileName(const QString &suggestedName);

    // The absolute "update" folder of `appFolder`.
    static QString updateFolder(const QString &appFolder);

    // updateFolder(appFolder) + "/" + safeFileName(suggestedName).
    static QString updatePath(const QString &appFolder, const QString &suggestedName);
};

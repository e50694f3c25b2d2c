#pragma once
#include <QString>

// Asks the user where a download is to be saved. Tests give their own
// answers.
class SaveDialog
{
public:
    virtual ~SaveDialog() = default;
    // Shows a modal save dialog that proposes `proposedPath`. Returns the
    // chosen path, or an empty text when the user cancelled.
    virtual QString askSavePath(const QString &proposedPath) = 0;
};

// The desktop's own save dialog (QFileDialog).
class FileSaveDialog : public SaveDialog
{
public:
    QString askSavePath(const QString &proposedPath) override;
};

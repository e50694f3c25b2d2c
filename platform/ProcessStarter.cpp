#include "platform/ProcessStarter.h"

#include <QProcess>
#include <QStandardPaths>

bool ProcessStarter::start(const QString &program, const QStringList &arguments,
                           const QString &workingFolder)
{
    return QProcess::startDetached(program, arguments, workingFolder);
}

bool ProcessStarter::startElevated(const QString &program, const QStringList &arguments,
                                   const QString &workingFolder)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return start(program, arguments, workingFolder);
    // pkexec starts its program in root's home unless told to keep the folder it was started in.
    return start(pkexec, QStringList{QStringLiteral("--keep-cwd"), program} + arguments, workingFolder);
}

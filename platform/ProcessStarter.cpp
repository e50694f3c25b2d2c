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
    return start(pkexec, QStringList{program} + arguments, workingFolder);
}

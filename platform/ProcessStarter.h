#pragma once
#include <QString>
#include <QStringList>

// Starts outside programs. Tavro never changes its own working folder: a
// started program gets its working folder as an argument of the start.
//
// A plain ProcessStarter starts real processes; code that starts programs
// is handed one, so that tests can hand in a recording one instead.
class ProcessStarter
{
public:
    virtual ~ProcessStarter() = default;

    // Starts `program` detached; true when it started.
    virtual bool start(const QString &program, const QStringList &arguments,
                       const QString &workingFolder = QString());
    // Starts `program` with administrator rights through pkexec where it is
    // installed, else as a plain start; true when it started.
    virtual bool startElevated(const QString &program, const QStringList &arguments,
                               const QString &workingFolder = QString());
};

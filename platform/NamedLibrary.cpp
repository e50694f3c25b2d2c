#include "platform/NamedLibrary.h"

#include <QCoreApplication>
#include <QStringList>

bool NamedLibrary::load(QLibrary &library, const QString &baseName, QString *errorText)
{
    QStringList candidates;
    if (baseName.contains(QLatin1Char('/'))) {
        candidates << baseName;
    } else {
        // QLibrary resolves a bare name through dlopen, whose search order
        // follows the calling library (Qt), not the executable's rpath: so
        // the executable's own folder is tried explicitly first.
        if (QCoreApplication::instance())
            candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + baseName;
        candidates << baseName;
    }

    QStringList failures;
    for (const QString &candidate : qAsConst(candidates)) {
        library.setFileName(candidate);
        if (library.load())
            return true;
        failures << library.errorString();
    }
    if (errorText)
        *errorText = failures.join(QStringLiteral("; "));
    return false;
}

/*
 * Writes one INFO line through qInfo, tagged with the process id, client/application and the given
 * line.
 */
#include "client/shell/AppLog.h"

#include <QCoreApplication>
#include <QDebug>

void appLog(int line, const QString &text)
{
    qInfo().noquote() << QStringLiteral("[%1:INFO:client/application(%2)] %3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(line)
                             .arg(text);
}

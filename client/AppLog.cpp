/*
 * Writes one informational log line to standard error, tagged with the process id and caller's
 * line number.
 */
#include "client/AppLog.h"

#include <QCoreApplication>

#include <cstdio>

void appLog(int line, const QString &text)
{
    std::fprintf(stderr, "[%lld:INFO:client/application(%d)] %s\n",
                 static_cast<long long>(QCoreApplication::applicationPid()), line,
                 text.toLocal8Bit().constData());
    // Flushes so the line is written before the caller continues.
    std::fflush(stderr);
}

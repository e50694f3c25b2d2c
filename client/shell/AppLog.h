#pragma once
#include <QString>

// The application object's log lines: "Application Info: ..." and
// "Application Error: ...", written at INFO level with the source name
// client/application and the line, to standard error.
void appLog(int line, const QString &text);

#define APP_INFO(text) appLog(__LINE__, QStringLiteral("Application Info: ") + (text))
#define APP_ERROR(text) appLog(__LINE__, QStringLiteral("Application Error: ") + (text))

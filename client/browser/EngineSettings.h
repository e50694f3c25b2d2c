#pragma once
#include <QColor>
#include <QString>
#include <QStringList>

class QWebEngineProfile;

// The browser engine's settings: user agent "Tavro", locale "zh", a
// per-user cache folder "krv" whose absence marks the first run,
// persistent session cookies, the page background colour and the engine
// log "krv.log" (standard error of the program, kept bounded by
// BoundedLogFile).
//
// The cache folder lives in the user's own cache folder (mode 0700), not in
// the shared temporary folder, so that no other user can own it or fake a
// first run. The log sits beside it.
namespace EngineSettings {

QString userFolder();  // <user cache>/tavro, created with mode 0700
QString cacheFolder(); // userFolder() + "/krv"
QString logFile();     // userFolder() + "/krv.log"
qint64 logLimitBytes(); // 8 MiB: the log file never holds more for long
QString userAgent();   // "Tavro", the edition's name (not the executable's)
QString locale();      // "zh"
QColor backgroundColor(); // 0xFF222529

// True when the cache folder does not exist yet. Then creates it (0700),
// so a later start is not a first run even if the engine caches nothing.
// When it cannot be made, `refusal` receives one line naming the folder
// and the reason (it is left alone otherwise).
bool checkFirstRun(QString *refusal = nullptr);
// Whether the cache folder exists now.
bool cacheFolderExists();

// The engine's flag list: logging into logFile(), the locale, plus `switches`. Must be
// exported after the QApplication exists and before the first engine object.
QStringList chromiumFlags(const QStringList &switches);
void exportChromiumFlags(const QStringList &switches);

void applyToProfile(QWebEngineProfile *profile);

} // namespace EngineSettings

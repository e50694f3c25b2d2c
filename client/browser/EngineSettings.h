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

// True when the cache folder does not exist yet. Does not make it (the
// engine does, applyToProfile), so that a start that ends before the
// engine runs leaves the next start a first run; it makes the user folder
// that will hold it. When the folder could not be made there, `refusal`
// receives one line naming the folder and the reason (it is left alone
// otherwise).
bool checkFirstRun(QString *refusal = nullptr);
// Whether the cache folder exists now.
bool cacheFolderExists();

// The engine's flag list: logging into logFile(), the locale, plus `switches`. Must be
// exported after the QApplication exists and before the first engine object.
QStringList chromiumFlags(const QStringList &switches);
void exportChromiumFlags(const QStringList &switches);

// The profile's settings; makes the cache folder (0700) when it is missing.
void applyToProfile(QWebEngineProfile *profile);

} // namespace EngineSettings

#pragma once
#include "platform/SteadyClock.h"

#include <QString>
#include <QStringList>

// Process-wide values and the program's start-up sequence.

// The executable's base name: "tavro", in the Linux fashion. (The
// application folder may hold a folder named after the edition, "Tavro", for
// its screen images, so the program cannot carry that name.)
const QString &exeBaseName();
// The application folder followed by "/"; empty until Application::start.
const QString &appFolderPrefix();
void setAppFolderPrefix(const QString &prefix);

// Set when the engine's cache folder did not exist at start.
bool isFirstRun();
void setFirstRun(bool firstRun);

// The quit-requested flag: set once, never cleared.
void setQuitRequested();
bool isQuitRequested();
// Sets the flag and quits the event loop the first time; later calls do nothing.
void quitOnce();

class ClientHandler;
class ProcessStarter;
class Sleeper;

// The program's one ClientHandler while runApplication runs; null before
// and after. Firmware update progress, reported on the update's own thread,
// reaches the pages through it.
extern ClientHandler *appClientHandler;

// The one argument a restart after a first run is started with. A start
// that carries it never starts the program again itself, so a first run
// that keeps being one (a cache folder that does not last) cannot restart
// the program without end.
extern const char kRestartArgument[]; // "--after-first-start"
// Whether the program's arguments (argv[0] first) mark such a restart.
bool isRestartAfterFirstRun(int argc, char **argv);

// Starts Tavro again after a first run through `starter`: a plain start of
// appFolderPrefix() + exeBaseName(), as the same user, with the single
// argument kRestartArgument (a browser never runs as root, so it is never
// elevated).
void relaunchElevated(ProcessStarter &starter);

// The end of a run: when the first-run flag is set, the cache folder exists
// now (`cacheFolderExists`), this run was no restart itself (`restarted`)
// and no termination signal ended it (`endedBySignal`), pauses 2,000 ms on
// `sleeper` and then relaunches through `starter`; otherwise does nothing.
// A first run logs which of the two it does.
void relaunchAfterFirstRun(Sleeper &sleeper, ProcessStarter &starter, bool cacheFolderExists, bool restarted,
                           bool endedBySignal);

// A request to end the program from outside it (a termination signal): the
// same path as the tray's "Exit", through the main window while it exists
// (which waits for a running firmware update, for a bounded time, and ends
// at once on a second request), else straight to quitOnce.
void requestQuit();

class QuitSignals;
// Turns the signals `watcher` reports into log lines and quit requests:
// the signals that arrive together (QuitSignalGroups, on `clock`) are one
// requestQuit(), so a logout's SIGTERM and SIGHUP are not taken for a
// request made twice.
void quitOnSignals(QuitSignals &watcher, SteadyClock clock = {});

// The body of the program; the result is the process exit code.
int runApplication(int argc, char **argv);

#pragma once
// Runs the event loop as the program does, under a watchdog: a loop that
// nothing else ends stops after `waitMs` with kWatchdogCode, so a test
// that waits for the program to quit fails with a wrong code, not a hang.
#include <QCoreApplication>
#include <QTimer>

namespace WatchedEventLoop {

constexpr int kWatchdogCode = 99;

inline int run(int waitMs)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kWatchdogCode); });
    watchdog.start(waitMs);
    return QCoreApplication::exec();
}

} // namespace WatchedEventLoop

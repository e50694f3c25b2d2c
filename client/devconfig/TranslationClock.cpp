/*
 * Blocks the calling thread with Qt's sleep for the given milliseconds; waits of zero or less
 * return at once.
 */
#include "client/devconfig/TranslationClock.h"

#include <QThread>

void SleepingClock::wait(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

/*
 * system() hands every caller the same SystemSleeper, built on first use.
 */
#include "platform/Sleeper.h"

#include <QThread>

namespace {
class SystemSleeper final : public Sleeper
{
public:
    void pause(int milliseconds) override
    {
        // Checked before the unsigned cast, where a negative value would wrap to a huge pause.
        if (milliseconds > 0)
            QThread::msleep(static_cast<unsigned long>(milliseconds));
    }
};
} // namespace

Sleeper &Sleeper::system()
{
    static SystemSleeper sleeper;
    return sleeper;
}

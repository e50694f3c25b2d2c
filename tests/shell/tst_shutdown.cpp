// The end of the program while a configuration translation still runs on
// the worker pool: the translation finishes, reading the device map, before
// the main window and its map are deleted.
#include "tests/support/TestProgram.h"

#include "client/shell/Application.h"
#include "client/shell/Window.h"
#include "client/devconfig/device_data_handler.h"
#include "client/shell/startup.h"

#include <QtConcurrent>
#include <QtTest>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr int kWaitMs = 20000;

// What the translation saw, written on the pool thread and on the GUI thread.
struct Trace
{
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool windowGone = false;
    bool finished = false;
    bool finishedBeforeWindowGone = false;
    int devicesSeen = -1;
};

} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT
public:
    TestShutdown(int &argc, char **argv) : m_argc(argc), m_argv(argv) {}

private:
    int &m_argc;
    char **m_argv;

private slots:
    void translationEndsBeforeTheWindowGoes()
    {
        auto trace = std::make_shared<Trace>();
        auto program = std::make_unique<TestProgram>(m_argc, m_argv);
        QVERIFY(program->startMainWindow(kWaitMs));
        Window *window = mainWindow();
        DeviceMap *map = &window->deviceMap();
        map->replace({{QStringLiteral("SYNC"), QJsonObject{{QStringLiteral("Version"), QStringLiteral("1")}}}});
        connect(window, &QObject::destroyed, [trace] {
            std::lock_guard<std::mutex> guard(trace->lock);
            trace->windowGone = true;
            trace->changed.notify_all();
        });

        // A translation whose device write blocks: it lasts until the window
        // is gone, or for three seconds when nothing takes the window away
        // (as a correct end of the program, which waits for it, does not).
        // Translations run on the shared worker pool; this stands in for one.
        QtConcurrent::run(QThreadPool::globalInstance(), [trace, map] {
            std::unique_lock<std::mutex> guard(trace->lock);
            trace->started = true;
            trace->changed.notify_all();
            trace->changed.wait_for(guard, std::chrono::seconds(3), [&] { return trace->windowGone; });
            if (!trace->windowGone)
                trace->devicesSeen = map->snapshot()->size();
            trace->finishedBeforeWindowGone = !trace->windowGone;
            trace->finished = true;
        });
        {
            std::unique_lock<std::mutex> guard(trace->lock);
            QVERIFY(trace->changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return trace->started; }));
        }

        // The user quits; the loop ends and the program takes itself apart.
        quitOnce();
        QCOMPARE(QCoreApplication::exec(), 0);
        program.reset();

        // (The application object itself waits for the pool as it goes, after the window.)
        std::lock_guard<std::mutex> guard(trace->lock);
        QVERIFY(trace->finished);
        QVERIFY(trace->windowGone);
        QVERIFY2(trace->finishedBeforeWindowGone, "the window went while a translation was still running");
        QCOMPARE(trace->devicesSeen, 1);
    }
};

int main(int argc, char **argv)
{
    TestShutdown test(argc, argv);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown.moc"

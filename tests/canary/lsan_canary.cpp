// Leaks of our own, made the way Tavro allocates: in plain code, in a slot
// that Qt's event loop calls and in a QtConcurrent::run task. The address
// stage runs this with its suppressions and fails unless each leak is
// reported, by the names of the functions below.
#include <QCoreApplication>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>
#include <cstring>

namespace {

// Each allocation goes through a volatile pointer that is then cleared,
// so that the compiler keeps it and nothing points at it any more; distinct
// sizes tell the reports apart.
char *volatile g_sink = nullptr;

Q_NEVER_INLINE void allocateAndDrop(std::size_t size)
{
    g_sink = new char[size];
    std::memset(g_sink, 1, size);
    g_sink = nullptr;
}

Q_NEVER_INLINE void canaryLeakInPlainCode()
{
    allocateAndDrop(4099);
}

Q_NEVER_INLINE void canaryLeakInSlot()
{
    allocateAndDrop(4111);
}

Q_NEVER_INLINE void canaryLeakInTask()
{
    allocateAndDrop(4127);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    canaryLeakInPlainCode();
    QtConcurrent::run(canaryLeakInTask).waitForFinished();
    QObject context;
    QTimer::singleShot(0, &context, [&app] {
        canaryLeakInSlot();
        app.quit();
    });
    app.exec();
    std::puts("lsan_canary: all leaks made");
    return 0;
}

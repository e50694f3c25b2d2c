// Leaks of our own, made the way Tavro allocates: in plain code, in a slot
// that Qt's event loop calls and in a QtConcurrent::run task. The address
// stage runs this with its suppressions and fails unless each leak is
// reported, by the names of the functions below.
#include <QCoreApplication>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

namespace {

// Each leak is allocated right in its named function (the browser stage
// keeps only the allocating frame) through a volatile pointer that is then
// cleared, so that the compiler keeps it and nothing points at it any more.
char *volatile g_sink = nullptr;

Q_NEVER_INLINE void canaryLeakInPlainCode()
{
    g_sink = new char[4099];
    g_sink[0] = 1;
    g_sink = nullptr;
}

Q_NEVER_INLINE void canaryLeakInSlot()
{
    g_sink = new char[4111];
    g_sink[0] = 2;
    g_sink = nullptr;
}

Q_NEVER_INLINE void canaryLeakInTask()
{
    g_sink = new char[4127];
    g_sink[0] = 3;
    g_sink = nullptr;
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

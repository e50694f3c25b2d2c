// Built only into the programs of the thread-sanitizer build.
//
// Qt 5 is not built with the thread sanitizer, so the hand-over of a
// QtConcurrent task to a pool thread, of its end back to whoever waits for
// it, and of a QThread's end to QThread::wait happen inside QtCore where the
// sanitizer cannot see them: every task or thread would look unordered
// against the code that started it or waited for it. These definitions stand in for the QtCore functions that our code
// (QtConcurrent's templates, compiled with the sanitizer) calls at each end
// of those hand-overs, tell the sanitizer about the ordering Qt guarantees,
// and call Qt's own. A race inside a task's or thread's own code stays
// reported: only starts and ends are ordered, as Qt orders them.
#include <QFutureInterfaceBase>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

// Qt's own definition of a function that this file stands in for.
template <typename F>
F qtOwn(const char *mangledName)
{
    static_assert(sizeof(F) == sizeof(void *), "a plain function pointer");
    void *symbol = dlsym(RTLD_NEXT, mangledName);
    if (!symbol)
        std::abort(); // a different Qt: the build must not run on with it
    F f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

// The state a future shares with its task's interface (its private d
// pointer, the one member after the virtual table): the copies a QFuture
// holds are other objects over the same state. Read without the sanitizer
// watching: the read itself comes before the ordering it establishes.
__attribute__((no_sanitize("thread"))) void *sharedState(const QFutureInterfaceBase *future)
{
    static_assert(sizeof(QFutureInterfaceBase) == 2 * sizeof(void *), "vtable and d pointer");
    return *reinterpret_cast<void *const *>(reinterpret_cast<const char *>(future) + sizeof(void *));
}

// Every task's end, for QThreadPool::waitForDone.
char g_anyTaskFinished;

} // namespace

// The task is complete (captures and all) when it is started...
void QFutureInterfaceBase::reportStarted()
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    __tsan_release(sharedState(this));
    own(this);
}

// ...and seen complete by the pool thread, whose first call this is.
bool QFutureInterfaceBase::isCanceled() const
{
    static const auto own = qtOwn<bool (*)(const QFutureInterfaceBase *)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    const bool canceled = own(this);
    __tsan_acquire(sharedState(this));
    return canceled;
}

// What a task did is seen by whoever waits for its end.
void QFutureInterfaceBase::reportFinished()
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    __tsan_release(sharedState(this));
    __tsan_release(&g_anyTaskFinished);
    own(this);
}

void QFutureInterfaceBase::waitForFinished()
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    own(this);
    __tsan_acquire(sharedState(this));
}

void QFutureInterfaceBase::waitForResult(int index)
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase *, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
    own(this, index);
    __tsan_acquire(sharedState(this));
}

bool QThreadPool::waitForDone(int msecs)
{
    static const auto own = qtOwn<bool (*)(QThreadPool *, int)>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = own(this, msecs);
    __tsan_acquire(&g_anyTaskFinished);
    return done;
}

// A thread's end is seen by whoever waited for it. The release has to come
// after everything the thread does, its `finished` slots included: QtCore
// destroys a thread's QThreadStorage data after those slots and before it
// wakes the waiters, so a direct `finished` slot (made when the thread is
// started, once per QThread) leaves an object there whose destruction
// releases.
namespace {

class ReleaseAtThreadEnd
{
public:
    explicit ReleaseAtThreadEnd(QThread *thread) : m_thread(thread) {}
    ~ReleaseAtThreadEnd() { __tsan_release(m_thread); }

private:
    QThread *m_thread;
};

} // namespace

void QThread::start(Priority priority)
{
    static const auto own = qtOwn<void (*)(QThread *, Priority)>("_ZN7QThread5startENS_8PriorityE");
    static const char kMarked[] = "tavroHandOffMarked";
    if (!property(kMarked).toBool()) {
        setProperty(kMarked, true);
        QObject::connect(this, &QThread::finished, [this] {
            static QThreadStorage<ReleaseAtThreadEnd *> releaser;
            releaser.setLocalData(new ReleaseAtThreadEnd(this));
        });
    }
    own(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto own = qtOwn<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = own(this, deadline);
    __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto own = qtOwn<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = own(this, time);
    __tsan_acquire(this);
    return ended;
}

bool QThread::isFinished() const
{
    static const auto own = qtOwn<bool (*)(const QThread *)>("_ZNK7QThread10isFinishedEv");
    const bool finished = own(this);
    __tsan_acquire(const_cast<QThread *>(this));
    return finished;
}

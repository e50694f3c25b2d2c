// Built only into the programs of the thread-sanitizer build.
//
// Qt 5 is not built with the thread sanitizer, so the hand-over of a
// QtConcurrent task to a pool thread, of its end back to whoever waits for
// it, and of a QThread's end to QThread::wait happen inside QtCore where the
// sanitizer cannot see them: every task or thread would look unordered
// against the code that started it or waited for it. These definitions
// stand in for the QtCore functions that our code (QtConcurrent's
// templates, compiled with the sanitizer) calls at each end of those
// hand-overs, tell the sanitizer about the ordering Qt guarantees there
// (ThreadHandOff), and call Qt's own. A race inside a task's or thread's own
// code stays reported: only starts and ends are ordered, each only for whom
// Qt orders it. The thread stage's canary (tests/canary/tsan_canary.cpp)
// holds a race for each order this file must not claim: a task of one pool
// against the code after waiting for another pool, a task against the code
// after QFuture::isCanceled.
#include "platform/ThreadHandOff.h"

#include <QFutureInterfaceBase>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unordered_map>

// The sanitizer runtime's own annotations: what the calling thread does
// between Begin and End is not watched.
extern "C" {
void AnnotateIgnoreReadsBegin(const char *file, int line);
void AnnotateIgnoreReadsEnd(const char *file, int line);
void AnnotateIgnoreWritesBegin(const char *file, int line);
void AnnotateIgnoreWritesEnd(const char *file, int line);
void AnnotateIgnoreSyncBegin(const char *file, int line);
void AnnotateIgnoreSyncEnd(const char *file, int line);
}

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

// Qt's own definitions, found while the program loads: a function-local
// static would be guarded, and the sanitizer takes the guard for an order
// between the first caller and every later one.
const auto qtReportStarted = qtOwn<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase13reportStartedEv");
const auto qtIsCanceled = qtOwn<bool (*)(const QFutureInterfaceBase *)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
const auto qtSetThreadPool =
    qtOwn<void (*)(QFutureInterfaceBase *, QThreadPool *)>("_ZN20QFutureInterfaceBase13setThreadPoolEP11QThreadPool");
const auto qtReportFinished = qtOwn<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
const auto qtWaitForFinished = qtOwn<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
const auto qtWaitForResult = qtOwn<void (*)(QFutureInterfaceBase *, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
const auto qtWaitForDone = qtOwn<bool (*)(QThreadPool *, int)>("_ZN11QThreadPool11waitForDoneEi");
const auto qtThreadStart = qtOwn<void (*)(QThread *, QThread::Priority)>("_ZN7QThread5startENS_8PriorityE");
const auto qtThreadWaitDeadline = qtOwn<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
const auto qtThreadWait = qtOwn<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
const auto qtThreadIsFinished = qtOwn<bool (*)(const QThread *)>("_ZNK7QThread10isFinishedEv");

// The state a future shares with its task's interface (its private d
// pointer, the one member after the virtual table): the copies a QFuture
// holds are other objects over the same state. Read without the sanitizer
// watching: the read itself comes before the ordering it establishes.
__attribute__((no_sanitize("thread"))) void *sharedState(const QFutureInterfaceBase *future)
{
    static_assert(sizeof(QFutureInterfaceBase) == 2 * sizeof(void *), "vtable and d pointer");
    return *reinterpret_cast<void *const *>(reinterpret_cast<const char *>(future) + sizeof(void *));
}

// Keeps what the calling thread does in its lifetime out of the sanitizer's
// sight: reads, writes and orderings (a lock taken there orders nothing).
class Unwatched
{
public:
    Unwatched()
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
    }
    ~Unwatched()
    {
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    Unwatched(const Unwatched &) = delete;
    Unwatched &operator=(const Unwatched &) = delete;
};

// The pool each QtConcurrent task was started on, by the task's own
// interface object, from its start (QtConcurrent hands the pool over just
// before reportStarted, on the starting thread) to its end (reportFinished
// on the thread that ran it). Its bookkeeping is unwatched: its lock would
// order every starting thread against every thread that ends a task.
class TaskPools
{
public:
    void set(const QFutureInterfaceBase *task, QThreadPool *pool)
    {
        Unwatched unwatched;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pools[task] = pool;
    }

    QThreadPool *take(const QFutureInterfaceBase *task)
    {
        Unwatched unwatched;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_pools.find(task);
        if (found == m_pools.end())
            return nullptr;
        QThreadPool *pool = found->second;
        m_pools.erase(found);
        return pool;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<const QFutureInterfaceBase *, QThreadPool *> m_pools;
};

TaskPools g_taskPools;

} // namespace

// The task is complete (captures and all) when it is started, for the
// thread that runs it. Keyed by the task's own interface object, which only
// the task's code calls: a QFuture is another object over the same state.
void QFutureInterfaceBase::reportStarted()
{
    ThreadHandOff::release(this);
    qtReportStarted(this);
}

// The task's first call on the thread that runs it (QtConcurrent's run()
// asks before it calls the function). Qt's isCanceled itself is a relaxed
// read that orders nothing: a QFuture's isCanceled() (another object)
// acquires nothing here.
bool QFutureInterfaceBase::isCanceled() const
{
    const bool canceled = qtIsCanceled(this);
    ThreadHandOff::acquire(this);
    return canceled;
}

void QFutureInterfaceBase::setThreadPool(QThreadPool *pool)
{
    g_taskPools.set(this, pool);
    qtSetThreadPool(this, pool);
}

// What a task did is seen by whoever waits for its end: for its future and
// for its own pool's waitForDone.
void QFutureInterfaceBase::reportFinished()
{
    ThreadHandOff::release(sharedState(this));
    if (QThreadPool *pool = g_taskPools.take(this))
        ThreadHandOff::release(pool);
    qtReportFinished(this);
}

void QFutureInterfaceBase::waitForFinished()
{
    qtWaitForFinished(this);
    ThreadHandOff::acquire(sharedState(this));
}

void QFutureInterfaceBase::waitForResult(int index)
{
    qtWaitForResult(this, index);
    ThreadHandOff::acquire(sharedState(this));
}

// Only when every task of this pool has ended (not on a time-out).
bool QThreadPool::waitForDone(int msecs)
{
    const bool done = qtWaitForDone(this, msecs);
    if (done)
        ThreadHandOff::acquire(this);
    return done;
}

// A thread's end is seen by whoever waited for it (not after a time-out). The release has to come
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
    ~ReleaseAtThreadEnd() { ThreadHandOff::release(m_thread); }

private:
    QThread *m_thread;
};

QThreadStorage<ReleaseAtThreadEnd *> g_releaseAtThreadEnd;

} // namespace

void QThread::start(Priority priority)
{
    static const char kMarked[] = "tavroHandOffMarked";
    if (!property(kMarked).toBool()) {
        setProperty(kMarked, true);
        QObject::connect(this, &QThread::finished, [this] {
            g_releaseAtThreadEnd.setLocalData(new ReleaseAtThreadEnd(this));
        });
    }
    qtThreadStart(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    const bool ended = qtThreadWaitDeadline(this, deadline);
    if (ended)
        ThreadHandOff::acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    const bool ended = qtThreadWait(this, time);
    if (ended)
        ThreadHandOff::acquire(this);
    return ended;
}

bool QThread::isFinished() const
{
    const bool finished = qtThreadIsFinished(this);
    if (finished)
        ThreadHandOff::acquire(this);
    return finished;
}

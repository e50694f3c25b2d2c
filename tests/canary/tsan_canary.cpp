// Data races of our own, written the way Tavro hands work to other threads,
// run under QtTest as the thread stage's tests are: inside a slot connected
// with the function-pointer syntax and queued to a worker thread (a member
// function and a lambda), inside a lambda queued with
// QMetaObject::invokeMethod, inside a QtConcurrent::run task, and in a test
// function against a running task. Two more are hidden by any hand-over
// that claims more order than Qt gives: a task of the global pool against
// the code after waiting for another pool, and a task against the code
// after QFuture::isCanceled.
//
// Each writes an unlocked counter that the test thread writes too, with no
// order between the two writes that Qt gives; each races on a counter of
// its own that lives the whole run, as the sanitizer reports one race per
// address. Each task is running on a pool thread before the test thread's
// write: a task not yet taken by a pool thread is run by the thread that
// waits for it (QFuture::waitForFinished), and there would be no race. The
// thread stage runs this with its suppressions and fails unless every race
// is reported, by the names of the functions below.
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

namespace {

struct alignas(64) Tally // a shadow cell and cache line of its own
{
    int count = 0; // no lock on purpose
};

class Worker : public QObject
{
    Q_OBJECT
public:
    Worker(Tally &tally, QSemaphore &done) : m_tally(tally), m_done(done) {}

public slots:
    Q_NEVER_INLINE void canaryRaceInSlot()
    {
        ++m_tally.count;
        m_done.release();
    }

private:
    Tally &m_tally;
    QSemaphore &m_done;
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void poke();
};

// One function per race, each the same unlocked increment: the stage tells
// the reports apart only by the function in their stacks.
Q_NEVER_INLINE void canaryRaceInLambdaSlot(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceInQueuedCall(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceInTask(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceWithTestFunction(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceInGlobalPoolTask(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceAfterOtherPoolWait(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceBeforeIsCanceled(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceAfterIsCanceled(Tally *tally)
{
    ++tally->count;
}

Q_NEVER_INLINE void canaryRaceOnTestThread(Tally *tally)
{
    ++tally->count;
}

// Until the task has ended, seen only through Qt's relaxed state: no order.
void waitUntilFinished(const QFuture<void> &task)
{
    while (!task.isFinished())
        QThread::yieldCurrentThread();
}

} // namespace

class TsanCanary : public QObject
{
    Q_OBJECT

private slots:
    void raceInSlots()
    {
        QSemaphore done;
        QThread thread;
        Worker worker(m_slot, done);
        worker.moveToThread(&thread);
        Sender sender;
        QObject::connect(&sender, &Sender::poke, &worker, &Worker::canaryRaceInSlot, Qt::QueuedConnection);
        Tally *lambdaTally = &m_lambdaSlot;
        QObject::connect(
            &sender, &Sender::poke, &worker,
            [lambdaTally, &done] {
                canaryRaceInLambdaSlot(lambdaTally);
                done.release();
            },
            Qt::QueuedConnection);
        thread.start();
        emit sender.poke();
        canaryRaceOnTestThread(&m_slot);
        canaryRaceOnTestThread(&m_lambdaSlot);
        Tally *queuedTally = &m_queuedCall;
        QMetaObject::invokeMethod(
            &worker,
            [queuedTally, &done] {
                canaryRaceInQueuedCall(queuedTally);
                done.release();
            },
            Qt::QueuedConnection);
        canaryRaceOnTestThread(&m_queuedCall);
        done.acquire(3);
        thread.quit();
        thread.wait();
    }

    void raceInTask()
    {
        QSemaphore written;
        Tally *tally = &m_task;
        QFuture<void> task = QtConcurrent::run([tally, &written] {
            canaryRaceInTask(tally);
            written.release();
        });
        written.acquire();
        canaryRaceOnTestThread(tally);
        task.waitForFinished();
    }

    // The test thread writes in the test function itself while the task
    // runs, then lets the task write.
    void canaryRaceInTestFunction()
    {
        QSemaphore running;
        QSemaphore go;
        Tally *tally = &m_testFunction;
        QFuture<void> task = QtConcurrent::run([tally, &running, &go] {
            running.release();
            go.acquire();
            canaryRaceWithTestFunction(tally);
        });
        running.acquire();
        ++m_testFunction.count;
        go.release();
        task.waitForFinished();
    }

    // Waiting for one pool says nothing of another pool's tasks.
    void raceAfterWaitingForAnotherPool()
    {
        Tally *tally = &m_otherPool;
        QFuture<void> task = QtConcurrent::run([tally] { canaryRaceInGlobalPoolTask(tally); });
        waitUntilFinished(task);
        QThreadPool other;
        QtConcurrent::run(&other, [] {});
        other.waitForDone();
        canaryRaceAfterOtherPoolWait(tally);
        task.waitForFinished();
    }

    // isCanceled() is a relaxed read of the future's state: it orders
    // nothing against what the task did.
    void raceAfterIsCanceled()
    {
        Tally *tally = &m_isCanceled;
        QFuture<void> task = QtConcurrent::run([tally] { canaryRaceBeforeIsCanceled(tally); });
        waitUntilFinished(task);
        if (!task.isCanceled())
            canaryRaceAfterIsCanceled(tally);
        task.waitForFinished();
    }

private:
    Tally m_slot;
    Tally m_lambdaSlot;
    Tally m_queuedCall;
    Tally m_task;
    Tally m_testFunction;
    Tally m_otherPool;
    Tally m_isCanceled;
};

QTEST_GUILESS_MAIN(TsanCanary)

#include "tsan_canary.moc"

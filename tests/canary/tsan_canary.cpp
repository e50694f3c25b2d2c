// Data races of our own, written the way Tavro hands work to other threads:
// inside a slot connected with the function-pointer syntax and queued to a
// worker thread (a member function and a lambda), inside a lambda queued
// with QMetaObject::invokeMethod and inside a QtConcurrent::run task. Each
// writes an unlocked counter that the main thread writes too, after it has
// handed the work over, so the two writes are unordered whatever the
// sanitizer can see of Qt's own hand-off; each races on a counter of its
// own, as the sanitizer reports one race per address. The thread stage runs
// this with its suppressions and fails unless every race is reported, by
// the names of the functions below.
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QtConcurrent>

#include <cstdio>

namespace {

struct Tally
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

Q_NEVER_INLINE void canaryRaceOnMainThread(Tally *tally)
{
    ++tally->count;
}

void raceThroughSlot()
{
    auto *tally = new Tally; // heap, like a member of a real object
    auto *lambdaTally = new Tally;
    auto *queuedTally = new Tally;
    QSemaphore done;
    QThread thread;
    Worker worker(*tally, done);
    worker.moveToThread(&thread);
    Sender sender;
    QObject::connect(&sender, &Sender::poke, &worker, &Worker::canaryRaceInSlot, Qt::QueuedConnection);
    QObject::connect(
        &sender, &Sender::poke, &worker,
        [lambdaTally, &done] {
            canaryRaceInLambdaSlot(lambdaTally);
            done.release();
        },
        Qt::QueuedConnection);
    thread.start();
    emit sender.poke();
    canaryRaceOnMainThread(tally);
    canaryRaceOnMainThread(lambdaTally);
    QMetaObject::invokeMethod(
        &worker,
        [queuedTally, &done] {
            canaryRaceInQueuedCall(queuedTally);
            done.release();
        },
        Qt::QueuedConnection);
    canaryRaceOnMainThread(queuedTally);
    done.acquire(3);
    thread.quit();
    thread.wait();
    delete tally;
    delete lambdaTally;
    delete queuedTally;
}

void raceThroughTask()
{
    auto *tally = new Tally;
    QFuture<void> task = QtConcurrent::run([tally] { canaryRaceInTask(tally); });
    canaryRaceOnMainThread(tally);
    task.waitForFinished();
    delete tally;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    raceThroughSlot();
    raceThroughTask();
    std::puts("tsan_canary: every race ran");
    return 0;
}

#include "tsan_canary.moc"

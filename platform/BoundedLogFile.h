#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <mutex>

class QSocketNotifier;

// Standard error, and with it every log line of the program, of the browser
// engine and of the processes they start, written into one file that stays
// below a size limit for as long as the program runs.
//
// The file is opened for appending (created owner-only) and put on file
// descriptor 2, so the engine's threads and child processes, which write to
// that descriptor directly, land there too. Whenever the file holds more
// than the limit, its bytes move to path + ".old" (replacing an older one)
// and the file starts again from empty. The file is never renamed while
// open: every writer shares the same appending descriptor, so after the cut
// all of them simply continue at the new end. Lines written during the few
// microseconds of a cut itself can be lost.
//
// When the size is checked:
//  - after every Qt log message (checkEveryMessage), synchronously on the
//    thread that logged it;
//  - after any other write to the file (startWatching): an inotify watch read
//    by a socket notifier on the thread that calls startWatching, at most
//    once per 100 ms however often the file is written (the file may then
//    pass the limit by what is written in that time). No timer runs while
//    nothing is written: a program that writes nothing is never woken.
class BoundedLogFile : public QObject
{
public:
    BoundedLogFile(const QString &path, qint64 limitBytes);
    // Stops checking; standard error stays on the file.
    ~BoundedLogFile() override;

    QString path() const { return m_path; }
    QString setAsidePath() const { return m_path + QStringLiteral(".old"); }

    // Opens the file and puts it on standard error; a file already past the
    // limit is set aside first. False, with standard error left as it was,
    // when the file cannot be opened.
    bool redirectStandardError();
    // Checks the size after every Qt log message, chaining to the message
    // handler that was installed before. One object at a time; the
    // destructor puts the earlier handler back.
    void checkEveryMessage();
    // Watches the file for writes by anyone, through the calling thread's
    // event loop, until `owner` (an object of that thread) goes. False when
    // the system refuses the watch (the per-message check still holds).
    bool startWatching(QObject *owner);

    // Sets the file's content aside when it holds more than the limit.
    // Callable from any thread.
    void keepBounded();

private:
    void readWatchEvents();
    void setAsideLocked(qint64 size);

    const QString m_path;
    const qint64 m_limit;
    std::mutex m_lock;
    int m_fd = -1;       // the log file, appending; also on descriptor 2
    int m_watchFd = -1;  // inotify
    QPointer<QSocketNotifier> m_watch;
};

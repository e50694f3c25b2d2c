#pragma once
#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns the signals that ask a desktop program to end into a Qt signal:
// SIGTERM (a logout, systemctl, kill), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (the terminal went away). While a QuitSignals exists these no
// longer end the process on the spot; each one that arrives is reported
// once as `received` on the thread that owns the object, from its event
// loop. A signal that the program was started ignoring (nohup) stays
// ignored. The destructor gives the three signals back their earlier
// handling.
//
// The handler itself only writes the signal's number into a pipe, which is
// safe inside a signal handler; a QSocketNotifier reads the pipe. The
// handler must find the pipe without an object, so there can be one
// QuitSignals per process at a time; a second one watches nothing
// (isWatching() is false).
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or the handlers could not be set up (said on
    // standard error), or another QuitSignals watches already.
    bool isWatching() const { return m_watching; }

    // "SIGTERM", "SIGINT", "SIGHUP", or the number as text.
    static QString nameOf(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPipe();

    int m_readEnd = -1;
    bool m_watching = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

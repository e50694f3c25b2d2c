/*
 * Moves termination signals out of handler context through a pipe. The constructor publishes the
 * pipe's write end in g_writeEnd for onQuitSignal and installs that handler for each of kSignals,
 * saving the earlier action in g_previous. The notifier then wakes readPipe on the owner's event
 * loop, which emits received once per byte read. The destructor restores the saved actions before
 * it closes both ends.
 */
#include "platform/QuitSignals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler, which gets no object. -1: nobody
// watches.
std::atomic<int> g_writeEnd{-1};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

extern "C" void onQuitSignal(int signalNumber)
{
    // write may change errno, and the interrupted code must get its own value back.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        // One byte per signal: every number in kSignals fits in an unsigned char.
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        // A full pipe drops the byte: enough requests wait unread already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (g_writeEnd.load() >= 0) {
        qWarning("termination signals are watched already");
        return;
    }
    int ends[2];
    // O_NONBLOCK keeps the handler from blocking on a full pipe, and it lets readPipe's loop end
    // once the pipe is empty instead of waiting.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("cannot watch termination signals: pipe: %s", std::strerror(errno));
        return;
    }
    m_readEnd = ends[0];
    g_writeEnd = ends[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // calls the signal interrupts go on
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], nullptr, &g_previous[i]);
        // Ignored by whoever started the program (nohup): it stays ignored.
        if (g_previous[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &action, nullptr);
    }
    m_watching = true;
}

QuitSignals::~QuitSignals()
{
    if (!m_watching)
        return;
    // Handlers are restored first so that no new signal reaches onQuitSignal while the pipe
    // closes; the exchange makes a handler that still runs see -1.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    m_notifier.reset();
    const int writeEnd = g_writeEnd.exchange(-1);
    ::close(writeEnd);
    ::close(m_readEnd);
}

QString QuitSignals::nameOf(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signalNumber);
    }
}

void QuitSignals::readPipe()
{
    unsigned char numbers[64];
    ssize_t count;
    while ((count = ::read(m_readEnd, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(numbers[i]);
    }
}

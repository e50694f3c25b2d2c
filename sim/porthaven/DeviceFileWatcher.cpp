/*
 * Watches a folder with inotify on a thread of its own, woken by either the folder's events or an
 * eventfd used as a stop signal. start fixes the folder from the file name of that moment, opens
 * both descriptors and hands them to run. run reads batches of events and, for each batch, asks
 * the file name again and calls the change callback when the batch names that file. stop signals
 * the eventfd and joins; the thread closes its own inotify descriptor, and stop closes the
 * eventfd.
 */
#include "sim/porthaven/DeviceFileWatcher.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// IN_CREATE: a file made whole elsewhere and linked in under the name (as
// QSaveFile does when the name is free) raises nothing else.
constexpr std::uint32_t kCompletedChanges =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_CREATE;

// QFileInfo resolves a relative name against the current directory, so start and run build folder
// names the same way and compare them byte for byte.
QByteArray folderOf(const QByteArray &fileName)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(fileName)).absolutePath());
}

// Only the last component, because inotify names entries relative to the watched folder.
QByteArray baseNameOf(const QByteArray &fileName)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(fileName)).fileName());
}

// Whether one of the events in `buffer` is a completed change of `name`.
bool touches(const char *buffer, ssize_t size, const QByteArray &name)
{
    // Each record is a header followed by event->len bytes of NUL-padded name, so `at` moves past
    // both; a trailing piece shorter than a header is ignored.
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= size;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW)
            return true; // events were lost: look again
        // Events on the folder itself carry no name (len 0) and are skipped; QByteArray stops at
        // the first NUL, dropping the padding.
        if ((event->mask & kCompletedChanges) && event->len > 0 && name == QByteArray(event->name))
            return true;
        at += ssize_t(sizeof(inotify_event)) + event->len;
    }
    return false;
}

} // namespace

DeviceFileWatcher::DeviceFileWatcher(FileName fileName, Changed changed)
    : m_fileName(std::move(fileName)), m_changed(std::move(changed))
{
}

DeviceFileWatcher::~DeviceFileWatcher()
{
    stop();
}

bool DeviceFileWatcher::start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread.joinable())
        return true;
    // Asked once here; the watched folder stays fixed for the thread's whole life.
    const QByteArray fileName = m_fileName();
    if (fileName.isEmpty())
        return false;
    const QByteArray folder = folderOf(fileName);
    const int inotifyFd = ::inotify_init1(IN_CLOEXEC);
    if (inotifyFd < 0 || ::inotify_add_watch(inotifyFd, folder.constData(), kCompletedChanges) < 0) {
        std::fprintf(stderr, "porthaven-sim: cannot watch %s: %s\n", folder.constData(), std::strerror(errno));
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        return false;
    }
    // The stop signal, polled beside the inotify descriptor.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        ::close(inotifyFd);
        return false;
    }
    // The thread gets copies of both descriptors and the folder; it owns inotifyFd and closes it
    // when run ends.
    m_thread = std::thread([this, inotifyFd, stopFd = m_stopFd, folder] { run(inotifyFd, stopFd, folder); });
    return true;
}

void DeviceFileWatcher::stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    // Any successful write makes the eventfd readable and wakes poll; only EINTR is retried.
    while (::write(m_stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Joined before closing, so run never polls a closed or reused descriptor.
    m_thread.join();
    ::close(m_stopFd);
    m_stopFd = -1;
}

void DeviceFileWatcher::run(int inotifyFd, int stopFd, QByteArray folder)
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Stop is checked before events, so pending changes are dropped once stop has signalled.
        if (fds[0].revents)
            break;
        const ssize_t size = ::read(inotifyFd, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        // End of data or a read error other than EINTR ends the thread.
        if (size <= 0)
            break;
        const QByteArray fileName = m_fileName();
        if (!fileName.isEmpty() && folderOf(fileName) == folder && touches(buffer, size, baseNameOf(fileName)))
            m_changed();
    }
    ::close(inotifyFd);
}

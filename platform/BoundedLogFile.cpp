#include "platform/BoundedLogFile.h"

#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWatchPauseMs = 100;

// Qt's message handler is a plain function: it finds the checked file here.
std::atomic<BoundedLogFile *> g_checked{nullptr};
std::atomic<QtMessageHandler> g_previousHandler{nullptr};

void checkAfterMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (QtMessageHandler previous = g_previousHandler.load())
        previous(type, context, text);
    if (BoundedLogFile *log = g_checked.load())
        log->keepBounded();
}

qint64 fileSize(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

// Copies the first `size` bytes of `fd` to `target`, replacing it as a whole.
bool copyPrefix(int fd, qint64 size, const QString &target)
{
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly))
        return false;
    copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    char block[64 * 1024];
    qint64 offset = 0;
    while (offset < size) {
        const ssize_t got = ::pread(fd, block, size_t(qMin<qint64>(sizeof block, size - offset)), offset);
        if (got <= 0)
            break;
        if (copy.write(block, got) != got)
            return false;
        offset += got;
    }
    return copy.commit();
}

} // namespace

BoundedLogFile::BoundedLogFile(const QString &path, qint64 limitBytes) : m_path(path), m_limit(limitBytes) {}

BoundedLogFile::~BoundedLogFile()
{
    BoundedLogFile *self = this;
    if (g_checked.compare_exchange_strong(self, nullptr))
        qInstallMessageHandler(g_previousHandler.exchange(nullptr));
    delete m_watch;
    if (m_watchFd >= 0)
        ::close(m_watchFd);
    if (m_fd >= 0)
        ::close(m_fd); // descriptor 2 keeps the file open
}

bool BoundedLogFile::redirectStandardError()
{
    const QByteArray name = QFile::encodeName(m_path);
    // Readable too: a cut copies the content through this descriptor, so it
    // copies the file the writers share even if the name was taken away.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600); // also a file left readable by others
    if (::dup2(fd, STDERR_FILENO) < 0) {
        ::close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    keepBounded(); // a log left too large by an earlier run
    return true;
}

void BoundedLogFile::checkEveryMessage()
{
    BoundedLogFile *none = nullptr;
    if (!g_checked.compare_exchange_strong(none, this))
        return;
    g_previousHandler = qInstallMessageHandler(checkAfterMessage);
}

bool BoundedLogFile::startWatching(QObject *owner)
{
    if (m_watch)
        return true;
    if (m_watchFd >= 0)
        ::close(m_watchFd); // left by a watch whose owner has gone
    m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd < 0)
        return false;
    if (::inotify_add_watch(m_watchFd, QFile::encodeName(m_path).constData(), IN_MODIFY) < 0) {
        ::close(m_watchFd);
        m_watchFd = -1;
        return false;
    }
    m_watch = new QSocketNotifier(m_watchFd, QSocketNotifier::Read, owner);
    connect(m_watch, &QSocketNotifier::activated, this, [this] { readWatchEvents(); });
    return true;
}

void BoundedLogFile::readWatchEvents()
{
    // Only "the file was written" matters, not how often: drain and check once.
    char events[4096];
    while (::read(m_watchFd, events, sizeof events) > 0) {
    }
    keepBounded();
    // A stream of writes (the engine's processes share the file) wakes this
    // thread once per pause, not once per write; writes during the pause
    // are seen when the watch is on again. Nothing runs while nobody writes.
    m_watch->setEnabled(false);
    QTimer::singleShot(kWatchPauseMs, m_watch, [watch = m_watch] { watch->setEnabled(true); });
}

void BoundedLogFile::keepBounded()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0)
        return;
    const qint64 size = fileSize(m_fd);
    if (size > m_limit)
        setAsideLocked(size);
}

void BoundedLogFile::setAsideLocked(qint64 size)
{
    // Copy, then cut: the descriptor stays the one every writer shares.
    // When the copy fails the content is dropped anyway, so the file never
    // outgrows its limit.
    copyPrefix(m_fd, size, setAsidePath());
    const int cut = ::ftruncate(m_fd, 0);
    Q_UNUSED(cut) // a file that cannot be cut has nothing else to try
}

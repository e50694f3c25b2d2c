#pragma once
#include <QByteArray>

#include <functional>
#include <mutex>
#include <thread>

// Watches the device description file on a thread of its own (inotify on the
// file's folder, so a file replaced by a rename is seen as well as one
// rewritten in place) and calls `changed` after each completed change of a
// file of that name: written and closed, renamed onto or away, removed, or
// its attributes changed (a new modification time). Partial writes wake
// nothing.
//
// `changed` runs on the watcher's thread, one call at a time. Which file
// counts is asked anew at every change (`fileName`), so a description
// variable that names another file in the same folder is followed; a file in
// another folder is not.
class DeviceFileWatcher
{
public:
    using FileName = std::function<QByteArray()>;
    using Changed = std::function<void()>;

    DeviceFileWatcher(FileName fileName, Changed changed);
    ~DeviceFileWatcher(); // stop()
    DeviceFileWatcher(const DeviceFileWatcher &) = delete;
    DeviceFileWatcher &operator=(const DeviceFileWatcher &) = delete;

    // Starts watching the folder of the file `fileName` names now. False
    // (and nothing started) when it names none or the folder cannot be
    // watched. Starting a running watcher does nothing and returns true.
    bool start();
    // Stops the thread; once it returns, `changed` is not running and is
    // not called again.
    void stop();

private:
    void run(int inotifyFd, int stopFd, QByteArray folder);

    FileName m_fileName;
    Changed m_changed;
    std::mutex m_lock; // start and stop
    std::thread m_thread;
    int m_stopFd = -1;
};

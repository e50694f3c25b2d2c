#pragma once
#include "client/dispatcher/UpdateHost.h"
#include "platform/ProcessStarter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class DeviceMap;
class QThread;
class Sleeper;

// The page's update functions, run on the GUI thread:
//
// - "ExecuteUpdateClient": unpacks the package (UpdatePackage); only when
//   every entry was written, starts the updater, application folder +
//   "/Updater", with the parameter "--Upgrade" and the update folder as its
//   working folder, elevated where the system can (ProcessStarter), and
//   quits. The start's result is not examined. A failed unpacking does
//   nothing else. While a firmware update runs, the updater (which replaces
//   the program and its device library) starts only once that update has
//   ended; the quit is asked for at once and waits for the update too.
//   When these functions go before the update ended (the quit gave up
//   waiting) the updater is not started, and a warning says so.
// - "OpenUpdateDirectory": unpacks the package, whatever the outcome opens
//   the update folder with the desktop's URL handler, and quits.
// - "OpenUpdateExe": starts application folder + "/iap" as a process (by
//   its absolute path, no shell, the application folder as its working
//   folder); the desktop's URL handler would not run a program.
// - "ExecuteUpdateFirmware": copies the device's record from the device map
//   and starts an update_firmware worker on a new thread; its progress texts
//   go to `progress` until these functions are deleted (a worker that a
//   quit cut short outlives them). While a worker runs, a further request
//   is refused with a debug line only: it sends no progress text (the
//   running update's texts stay the only ones) and touches no device.
//
// The update folder is application folder + "/update". The process's
// working folder is never changed.
class UpdateFunctions : public QObject, public UpdateHost
{
    Q_OBJECT
public:
    // What the functions do to the rest of the program.
    struct Actions
    {
        std::function<void()> quit;                    // ends the program
        std::function<void(const QString &)> progress; // "RefreshUpdateState" to the pages; any thread
    };
    // What they reach outside the program. Pointers are not owned and must
    // outlive this object; null or empty members take the system's own.
    struct Outside
    {
        ProcessStarter *starter = nullptr;
        Sleeper *sleeper = nullptr;                       // the firmware worker's pauses
        std::function<void(const QUrl &)> openUrl;        // the desktop's URL handler
        QString porthaven = QStringLiteral("Porthaven");  // the library the firmware worker binds
        // How long a quit waits at most for a running firmware update.
        std::chrono::milliseconds quitWaitLimit = kQuitWaitLimit;
    };
    // A whole firmware update and a margin for the device library's calls:
    // an update still running after that hangs in the library.
    static const std::chrono::milliseconds kQuitWaitLimit;

    UpdateFunctions(const QString &appFolder, const DeviceMap &devices, Actions actions,
                    QObject *parent = nullptr);
    ~UpdateFunctions() override;

    // Replaces the outside programs, clock and URL handler for later calls.
    void setOutside(const Outside &outside);

    QString appFolder() const { return m_appFolder; }
    QString updateFolder() const;
    // True while a firmware update runs.
    bool firmwareUpdateRunning() const;
    std::chrono::milliseconds quitWaitLimit() const { return m_outside.quitWaitLimit; }

    void executeUpdateClient(const QString &packagePath) override;
    void openUpdateDirectory(const QString &packagePath) override;
    void openUpdateExe() override;
    void executeUpdateFirmware(const QString &deviceKey, const QString &filePath) override;

signals:
    // A firmware update has ended: its last text ("100" or "-1") was sent
    // and its thread has finished.
    void firmwareUpdateEnded();
    // The running firmware update sent a progress text (on the GUI
    // thread, after the pages were given it): it is still alive.
    void firmwareUpdateProgressed();

private:
    bool unpack(const QString &packagePath) const;
    ProcessStarter &starter();
    void startUpdater();

    QString m_appFolder;
    const DeviceMap &m_devices;
    Actions m_actions;
    Outside m_outside;
    ProcessStarter m_systemStarter;
    QPointer<QThread> m_firmwareThread;
    bool m_updaterWaits = false; // for the running firmware update to end
    class ProgressGate;
    std::shared_ptr<ProgressGate> m_progress; // shared with the workers
};

#include "client/update/UpdateFunctions.h"

#include "client/devices/DeviceMap.h"
#include "client/update/UpdatePackage.h"
#include "client/update/update_firmware.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QThread>

#include <mutex>

// Hands a worker's progress texts on until closed, and tells `owner`
// (on its thread) that the update is alive: a worker that a quit cut short
// can outlive these functions and the pages it reports to.
class UpdateFunctions::ProgressGate
{
public:
    ProgressGate(std::function<void(const QString &)> to, UpdateFunctions *owner) : m_to(std::move(to)), m_owner(owner)
    {
    }
    void send(const QString &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_to)
            m_to(text);
        // Open means the owner still exists; a queued call whose owner is
        // deleted before it runs is dropped by Qt.
        if (m_owner)
            QMetaObject::invokeMethod(
                m_owner, [owner = m_owner] { emit owner->firmwareUpdateProgressed(); }, Qt::QueuedConnection);
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_to = nullptr;
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    std::function<void(const QString &)> m_to;
    UpdateFunctions *m_owner;
};

const std::chrono::milliseconds UpdateFunctions::kQuitWaitLimit{update_firmware::kLongestRunMs + 5000};

UpdateFunctions::UpdateFunctions(const QString &appFolder, const DeviceMap &devices, Actions actions,
                                 QObject *parent)
    : QObject(parent), m_appFolder(QDir::cleanPath(appFolder)), m_devices(devices), m_actions(std::move(actions)),
      m_progress(std::make_shared<ProgressGate>(m_actions.progress, this))
{
    // Before anyone else hears of the end: a quit that waits for it ends
    // the program right after.
    connect(this, &UpdateFunctions::firmwareUpdateEnded, this, [this] {
        if (m_updaterWaits)
            startUpdater();
    });
}

// A running firmware thread is not stopped: it ends on its own and deletes
// itself and its worker then. What it reports from now on goes nowhere.
UpdateFunctions::~UpdateFunctions()
{
    if (m_updaterWaits)
        qWarning("ExecuteUpdateClient: the updater was not started: the firmware update it waited for was cut short");
    m_progress->close();
}

void UpdateFunctions::setOutside(const Outside &outside)
{
    m_outside = outside;
}

QString UpdateFunctions::updateFolder() const
{
    return m_appFolder + QStringLiteral("/update");
}

ProcessStarter &UpdateFunctions::starter()
{
    return m_outside.starter ? *m_outside.starter : m_systemStarter;
}

bool UpdateFunctions::unpack(const QString &packagePath) const
{
    UpdatePackage package(updateFolder());
    package.setFileName(packagePath);
    return package.unpackUpdatePackage();
}

void UpdateFunctions::executeUpdateClient(const QString &packagePath)
{
    if (!unpack(packagePath))
        return;
    if (firmwareUpdateRunning()) {
        // The updater replaces the program and its device library, through
        // which the update still writes the device.
        qInfo("ExecuteUpdateClient: the updater starts once the running firmware update has ended");
        m_updaterWaits = true;
    } else {
        startUpdater();
    }
    qInfo("ExecuteUpdateClient: the program ends for the updater");
    if (m_actions.quit)
        m_actions.quit();
}

void UpdateFunctions::startUpdater()
{
    m_updaterWaits = false;
    // The updater finds the unpacked files in its working folder.
    starter().startElevated(m_appFolder + QStringLiteral("/Updater"), {QStringLiteral("--Upgrade")},
                            updateFolder());
}

void UpdateFunctions::openUpdateDirectory(const QString &packagePath)
{
    unpack(packagePath); // opened whatever the outcome
    const QUrl folder = QUrl::fromLocalFile(updateFolder());
    if (m_outside.openUrl)
        m_outside.openUrl(folder);
    else
        QDesktopServices::openUrl(folder);
    if (m_actions.quit)
        m_actions.quit();
}

void UpdateFunctions::openUpdateExe()
{
    const QString program = m_appFolder + QStringLiteral("/iap");
    if (!starter().start(program, {}, m_appFolder))
        qWarning().noquote() << "OpenUpdateExe: could not start" << program;
}

bool UpdateFunctions::firmwareUpdateRunning() const
{
    return m_firmwareThread && m_firmwareThread->isRunning();
}

void UpdateFunctions::executeUpdateFirmware(const QString &deviceKey, const QString &filePath)
{
    if (firmwareUpdateRunning()) {
        // Two updates at once would drive one boot loader from two threads.
        // The page hears nothing: a "-1" now would read as the end of the
        // run that is still writing the device.
        qDebug("ExecuteUpdateFirmware: refused, a firmware update is still running");
        return;
    }
    update_firmware::Setup setup;
    setup.updateFolder = updateFolder();
    setup.deviceRecord = m_devices.record(deviceKey); // the map as it stands now, read here on the GUI thread
    setup.sleeper = m_outside.sleeper;
    setup.progress = [gate = m_progress](const QString &text) { gate->send(text); };
    setup.porthaven = m_outside.porthaven;

    auto *thread = new QThread;
    auto *worker = new update_firmware(thread, deviceKey, filePath, std::move(setup));
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &UpdateFunctions::firmwareUpdateEnded);
    m_firmwareThread = thread;
    thread->start(QThread::InheritPriority);
}

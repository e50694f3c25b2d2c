#include "client/shell/Window.h"

#include "client/shell/Application.h"
#include "client/shell/PopWidget.h"
#include "client/shell/PopupViews.h"
#include "client/dispatcher/ScriptDispatcher.h"
#include "client/shell/SystemTray.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"
#include "client/browser/content/ContentServer.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/PorthavenDeviceFile.h"
#include "client/devices/PorthavenNoticeSource.h"
#include "client/devices/DeviceKeys.h"
#include "client/devices/DeviceReportFilter.h"
#include "client/update/UpdateFunctions.h"
#include "client/shell/startup.h"
#include "platform/DeviceNoticeSource.h"
#include "client/hotkeys/MonitorTask.h"
#include "client/shell/WindowMonitorOutput.h"
#include "client/music/AudioData.h"
#include "platform/EvdevStrokeLayer.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QStandardPaths>
#include <QThread>

namespace {
constexpr int kBaseWidth = 1200;
constexpr int kBaseHeight = 800;

// Firmware update progress to the pages; called on the update's own thread.
void sendRefreshUpdateState(const QString &text)
{
    if (appClientHandler)
        appClientHandler->SendRefreshUpdateState(text);
}

// The running program's values for the script functions and the update
// functions.
ScriptDispatcher::Settings programSettings()
{
    ScriptDispatcher::Settings s;
    QString prefix = appFolderPrefix();
    if (prefix.isEmpty())
        prefix = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    s.appFolder = QDir::cleanPath(prefix);
    s.executable = QCoreApplication::applicationFilePath();
    s.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    s.firstRun = isFirstRun(); // set before the program's first window
    s.contentBase = QUrl(ContentServer::programBaseAddress());
    return s;
}
} // namespace

Window::Window(ClientHandler &client, const DeviceSettings &devices, const EditionSettings &edition,
               const TraySettings &tray, QWidget *parent)
    : QWidget(parent), m_client(client),
      // Starts as "Quenor" and takes the program's edition once the window's
      // flags are set: the documented construction order, kept on purpose.
      m_editionName(QStringLiteral("Quenor")),
      m_makeStrokeLayer(edition.strokeLayer ? edition.strokeLayer
                                            : [] { return std::unique_ptr<StrokeLayer>(new EvdevStrokeLayer); }),
      m_trayAvailable(tray.available ? tray.available : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      m_screenModelCode(DeviceKeys::kScreenKeyboard)
{
    const ScriptDispatcher::Settings settings = programSettings();
    m_updates = new UpdateFunctions(settings.appFolder, *m_deviceMap,
                                    {[this] { oncloseApp(); }, sendRefreshUpdateState}, this);

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);
    m_editionName = edition.name;
    const float f = dpiScaleFactor();
    resize(int(kBaseWidth * f), int(kBaseHeight * f));
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_MouseTracking);

    m_view = new QCefWebView(this, 0, m_client);
    m_view->resize(size());
    m_view->load(startUrl(m_editionName));
    m_popups = std::make_unique<PopupViews>(m_client, *this, *m_view);
    m_dispatcher = new ScriptDispatcher({*this, *m_popups, *this, *this, *m_updates, *this}, settings, this);

    DeviceSettings windowDevices = devices;
    windowDevices.windowHandle = [this] {
        DeviceReportFilter::installOnce(); // the window gets the libraries' messages from now on
        return devlib::WindowHandle(winId());
    };
    m_deviceFunctions = std::make_unique<DeviceFunctions>(m_deviceMap, windowDevices);
    createDeviceDataHandler(devices);

    installEventFilter(this);
    if (m_editionName == QLatin1String("Quenor"))
        startMonitorTask();

    // Display setting changes resize the main view to the window again.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &Window::onDisplaySettingsChanged);
        connect(screen, &QScreen::geometryChanged, this, &Window::onDisplaySettingsChanged);
    }
}

Window::~Window()
{
    m_client.forgetQueryReceiver(this);
    // Pop-up views and the main view close their browsers before the rest
    // of the window goes.
    m_popups.reset();
    delete m_view;
    m_view = nullptr;
    // The hot-key monitor and the configuration handler write through the
    // window's device bindings: both end before the bindings go. The
    // handler waits for its translations on the worker pool.
    m_monitor.reset();
    m_monitorOutput.reset();
    m_dataThread->quit();
    m_dataThread->wait();
    m_dataHandler.reset();
    m_dataThread.reset();
    m_deviceFunctions.reset();
}

QUrl Window::startUrl(const QString &edition)
{
    return QUrl(ContentServer::programBaseAddress() + QStringLiteral("local/") + edition
                + QStringLiteral("/client.html"));
}

float Window::desktopScale()
{
    return ::desktopHeightScale();
}

void Window::setupThemePaths()
{
    if (Application *app = Application::instance())
        app->setThemeRoot(QCoreApplication::applicationDirPath() + QStringLiteral("/theme"));
}

void Window::createTray()
{
    m_tray = new SystemTray(this);
    m_tray->setVisible(true);
    connect(m_tray, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(onSystemtrayActive(QSystemTrayIcon::ActivationReason)), Qt::UniqueConnection);
    connect(m_tray, SIGNAL(showWidget()), this, SLOT(onshowWidget()));
    connect(m_tray, SIGNAL(closeApp()), this, SLOT(oncloseApp()));
}

void Window::setDeviceNoticeSource(DeviceNoticeSource *source)
{
    delete m_notices;
    m_notices = source;
    if (!source)
        return;
    source->setParent(this);
    connect(source, &DeviceNoticeSource::arrival, this, &Window::onDeviceArrival);
    connect(source, &DeviceNoticeSource::removal, this, &Window::onDeviceRemoval);
}

void Window::startDeviceNotices()
{
    if (!m_notices)
        setDeviceNoticeSource(PorthavenNoticeSource::withSystemNotices());
    if (!m_notices->start())
        qWarning("device notices are not available; devices are listed only when the page asks");
}

void Window::onDeviceArrival()
{
    m_client.SendDevicesChanged();
}

void Window::onDeviceRemoval()
{
    m_client.SendDevicesChanged();
}

void Window::onJsMessage(const QString &request, QueryCallbackPtr callback)
{
    if (m_queryHandler)
        m_queryHandler(request, std::move(callback));
    else
        m_dispatcher->onJsMessage(request, callback);
}

bool Window::tryJsMessageNow(const QString &request, const QueryCallbackPtr &callback)
{
    if (!m_queryHandler)
        return m_dispatcher->tryRunNow(request, callback);
    m_queryHandler(request, callback);
    return true;
}

QWidget *Window::moveWindowTarget() const
{
    if (PopWidget *popup = m_popups->current())
        return popup;
    return const_cast<Window *>(this);
}

void Window::dofunc(const QString &name, const QVariantMap &args, const QueryCallbackPtr &callback)
{
    m_dispatcher->dofunc(name, args, callback);
}

void Window::createDeviceDataHandler(const DeviceSettings &devices)
{
    // Translations run on the worker pool; the handler's own thread only
    // receives documents. Both end with the window (~Window).
    device_data_handler::Settings settings;
    settings.devices.porthaven = devices.porthaven; // its own Porthaven binding; it never scans
    // The keyboard and receiver translators write through the window's library bindings.
    settings.keyboard = m_deviceFunctions->keyboard();
    settings.receiver = m_deviceFunctions->receiver();
    // Replies come from the worker pool, possibly while the program ends.
    settings.replySender = [client = QPointer<ClientHandler>(&m_client)](const QString &reply) {
        if (ClientHandler *handler = client.data())
            handler->SendOnNotifySaveXml(reply);
    };
    m_dataThread = std::make_unique<QThread>();
    m_dataHandler = std::make_unique<device_data_handler>(m_dataThread.get(), m_deviceMap, std::move(settings));
    for (const char *version : {"D2.0", "D3.0", "D4.0"})
        m_dataHandler->loadDriver(QStringLiteral(":/drive/") + QLatin1String(version));
}

QMap<QString, QJsonObject> Window::refreshDevices()
{
    m_screenDevice = false;
    m_deviceMap->replace(m_deviceFunctions->scanDevices());
    return *m_deviceMap->snapshot();
}

void Window::noticeModify(const QString &xmlConfig)
{
    m_dataHandler->slot_writeDevice(xmlConfig);
}

// Runs on the GUI thread and blocks it for the upload's transaction.
void Window::noticeMacroModify(const QString &ver, const QString &macroArr)
{
    m_dataHandler->writeMacroArray(ver, macroArr);
}

QString Window::deviceSourceProblem() const
{
    return PorthavenDeviceFile::problem();
}

void Window::onSystemtrayActive(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Unknown:
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
        setWindowState(Qt::WindowActive);
        show();
        break;
    default:
        break;
    }
}

void Window::onshowWidget() { show(); }

void Window::onDisplaySettingsChanged()
{
    qDebug("display settings changed");
    if (!m_view)
        return;
    m_view->resize(size());
    m_view->ResizeBrowser(size());
}

void Window::oncloseApp()
{
    if (!m_updates->firmwareUpdateRunning()) {
        quitOnce();
        return;
    }
    // A second request while the first waits: the user (or the session)
    // insists, and an update that hangs in the device library would
    // otherwise keep the program alive for good.
    if (m_quitAfterFirmwareUpdate) {
        qWarning("quit asked for again: the running firmware update is cut short");
        quitOnce();
        return;
    }
    // Ending now would leave the device in its boot loader with an image
    // that was never checked: the quit waits for the update's last text,
    // but no longer than an update can take after its latest text; past
    // that it hangs in the device library and would keep the program alive
    // for good. An update that still reports is never cut short (a slow
    // machine or device stretches the run, not the time between texts).
    m_quitAfterFirmwareUpdate = true;
    qDebug("quit waits until the running firmware update has ended");
    hide();
    connect(m_updates, &UpdateFunctions::firmwareUpdateEnded, this, [] { quitOnce(); });
    auto *limit = new QTimer(this);
    limit->setSingleShot(true);
    limit->setInterval(m_updates->quitWaitLimit());
    connect(limit, &QTimer::timeout, this, [] {
        if (isQuitRequested())
            return;
        qWarning("quit waited for the firmware update long enough: the update is cut short");
        quitOnce();
    });
    connect(m_updates, &UpdateFunctions::firmwareUpdateProgressed, limit, qOverload<>(&QTimer::start));
    limit->start();
}

bool Window::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this || event->type() != QEvent::WindowActivate)
        return false;
    m_popups->mainActivated();
    return true;
}

void Window::resizeEvent(QResizeEvent *event)
{
    if (m_view)
        m_view->resize(size());
    QWidget::resizeEvent(event);
}

void Window::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
    // Hidden without a tray, the window could neither be shown again nor
    // ended, but by a second start: closing it ends the program as "Exit" does.
    if (!m_trayAvailable()) {
        qWarning("the desktop has no system tray to show the window again from: closing it ends the program");
        oncloseApp();
    }
}

// ---- hot-key monitor and music player -------------------------------------------------

void Window::startMonitorTask()
{
    if (!m_monitor) {
        m_monitorOutput = std::make_unique<WindowMonitorOutput>(&m_client, m_deviceFunctions.get(), m_screenModelCode);
        m_monitor = std::make_unique<MonitorTask>(m_makeStrokeLayer, *m_monitorOutput);
    }
    m_monitor->start();
}

bool Window::hasMonitor() const { return m_monitor && m_monitor->task(); }
bool Window::monitorRemap() const { return m_monitor && m_monitor->remap(); }
bool Window::toggleMonitor() { return m_monitor && m_monitor->toggleRemap(); }
void Window::clearMonitorRemap()
{
    if (m_monitor)
        m_monitor->clearRemap();
}

void Window::musicEvent(const QString &event, const QStringList &arguments)
{
    if (m_music)
        m_music->runEvent(event, arguments);
}

QString Window::musicInfo() { return m_music ? m_music->musicInfo() : QString(); }

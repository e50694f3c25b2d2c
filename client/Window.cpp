/*
 * The main window: a frameless window that hosts the main browser view of the edition's start page
 * and serves as the script dispatcher's DispatcherHost for pop-ups, devices, the hot-key monitor
 * and the music player. The constructor builds the dispatcher, the device data handler with its
 * own thread, and the device functions over a shared device map. Page messages go to the
 * dispatcher unless a query handler replaces it, and device arrival or removal notices are passed
 * on to the page. Activating this window or a pop-up decides which view the global client handler
 * talks to. Closing only hides the window; the program ends through oncloseApp.
 */
#include "client/Window.h"

#include "client/Application.h"
#include "client/SystemTray.h"
#include "client/browser/ClientHandler.h"
#include "client/PopWidget.h"
#include "client/browser/QCefWebView.h"
#include "client/ScriptDispatcher.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/PorthavenNoticeSource.h"
#include "client/devices/DeviceKeys.h"
#include "client/devices/DeviceReportFilter.h"
#include "client/startup.h"
#include "platform/DeviceNoticeSource.h"
#include "client/hotkeys/MonitorTask.h"
#include "client/hotkeys/WindowMonitorOutput.h"
#include "client/music/AudioData.h"
#include "platform/EvdevStrokeLayer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QScreen>
#include <QThread>

namespace {
// Base size at 96 dpi, scaled by dpiScaleFactor; at 144 dpi (factor 1.5) the window starts at 1800
// x 1200.
constexpr int kBaseWidth = 1200;
constexpr int kBaseHeight = 800;
} // namespace

Window::Window(QWidget *parent) : Window(DeviceSettings(), parent) {}

Window::Window(const DeviceSettings &devices, QWidget *parent) : Window(devices, EditionSettings(), parent) {}

Window::Window(const DeviceSettings &devices, const EditionSettings &edition, QWidget *parent)
    : QWidget(parent), m_editionName(QStringLiteral("Quenor")),
      m_makeStrokeLayer(edition.strokeLayer ? edition.strokeLayer
                                            : [] { return std::unique_ptr<StrokeLayer>(new EvdevStrokeLayer); }),
      m_screenModelCode(DeviceKeys::kScreenKeyboard)
{
    // The dispatcher keeps this window by reference as its host and is a QObject child, so it is
    // deleted together with the window.
    m_dispatcher = new ScriptDispatcher(*this, this);

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);
    // The edition's name replaces the initial one and selects both the start page and whether the
    // monitor starts.
    m_editionName = edition.name;
    const float f = dpiScaleFactor();
    resize(int(kBaseWidth * f), int(kBaseHeight * f));
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_MouseTracking);

    // The main view fills the window and loads, for example, /local/Quenor/client.html from the
    // content host.
    m_view = new QCefWebView(this, 0);
    m_view->resize(size());
    m_view->load(startUrl(m_editionName));

    createDeviceDataHandler(devices);
    DeviceSettings windowDevices = devices;
    // The handle is produced lazily, so winId(), which creates the native window, runs only when
    // the device functions ask for a handle.
    windowDevices.windowHandle = [this] {
        DeviceReportFilter::installOnce(); // the window gets the libraries' messages from now on
        return devlib::WindowHandle(winId());
    };
    m_deviceFunctions = new DeviceFunctions(m_deviceMap, windowDevices);

    // The window filters its own events so that eventFilter can catch WindowActivate.
    installEventFilter(this);
    // Only this edition starts the hot-key monitor; in other editions hasMonitor stays false.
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
    // Pop-up views and the main view close their browsers before the rest
    // of the window goes.
    qDeleteAll(popups());
    delete m_view;
    m_view = nullptr;
}

QUrl Window::startUrl(const QString &edition)
{
    return QUrl(QStringLiteral("http://") + QStringLiteral(TAVRO_CONTENT_HOST) + QStringLiteral("/local/")
                + edition + QStringLiteral("/client.html"));
}

// For example, 1440 pixels gives 1.333 and 720 gives 0.667; openView scales pop-ups only when the
// value is at least 1.
float Window::desktopScale()
{
    return float(QApplication::desktop()->height()) / 1080.0f;
}

// Maps logical dpi / 96 to steps: below 1.1 gives 1.0, below 1.4 gives 1.25, below 1.6 gives 1.5,
// below 1.8 gives 1.75, and anything higher gives 2.0. So 120 dpi gives 1.25 and 144 dpi gives
// 1.5.
float dpiScaleStep(double logicalDpi)
{
    const double r = float(logicalDpi / 96.0);
    if (r < 1.1)
        return 1.0f;
    if (r < 1.4)
        return 1.25f;
    if (r < 1.6)
        return 1.5f;
    if (r < 1.8)
        return 1.75f;
    return 2.0f;
}

float dpiScaleFactor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen, no scaling is applied.
    return screen ? dpiScaleStep(screen->logicalDotsPerInch()) : 1.0f;
}

void Window::setupThemePaths()
{
    if (Application *app = Application::instance())
        app->setThemeRoot(QCoreApplication::applicationDirPath() + QStringLiteral("/theme"));
}

void Window::createTray()
{
    // The tray's activation, show and close signals drive the three slots below; these
    // string-based connects are checked only at run time.
    m_tray = new SystemTray(this);
    m_tray->setVisible(true);
    connect(m_tray, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(onSystemtrayActive(QSystemTrayIcon::ActivationReason)), Qt::UniqueConnection);
    connect(m_tray, SIGNAL(showWidget()), this, SLOT(onshowWidget()));
    connect(m_tray, SIGNAL(closeApp()), this, SLOT(oncloseApp()));
}

// Any previous source is deleted first. The window parents the new source, so it is deleted with
// the window; null just leaves the window without notices.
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

// Arrival and removal both send the same change message to the page; before the client handler
// exists, nothing is sent.
void Window::onDeviceArrival()
{
    if (appClientHandler)
        appClientHandler->SendDevicesChanged();
}

void Window::onDeviceRemoval()
{
    if (appClientHandler)
        appClientHandler->SendDevicesChanged();
}

// When set, m_queryHandler takes every message in place of the dispatcher.
void Window::onJsMessage(const QString &request, QueryCallbackPtr callback)
{
    if (m_queryHandler)
        m_queryHandler(request, std::move(callback));
    else
        m_dispatcher->onJsMessage(request, callback);
}

// Runs a script function by name directly, skipping the JSON parsing.
void Window::dofunc(const QString &name, const QVariantMap &args, const QueryCallbackPtr &callback)
{
    m_dispatcher->dofunc(name, args, callback);
}

void Window::createDeviceDataHandler(const DeviceSettings &devices)
{
    // Translations run on the worker pool; the handler's own thread only
    // receives documents. Both live until the process ends.
    device_data_handler::Settings settings;
    settings.devices.porthaven = devices.porthaven; // its own Porthaven binding; it never scans
    // Checks appClientHandler at every call, so replies arriving when it is absent are dropped.
    settings.replySender = [](const QString &reply) {
        if (appClientHandler)
            appClientHandler->SendOnNotifySaveXml(reply);
    };
    m_dataThread = new QThread;
    m_dataHandler = new device_data_handler(m_dataThread, m_deviceMap, std::move(settings));
    // Loads the three driver versions from the ":/drive/" resources.
    for (const char *version : {"D2.0", "D3.0", "D4.0"})
        m_dataHandler->loadDriver(QStringLiteral(":/drive/") + QLatin1String(version));
}

QList<PopWidget *> Window::popups() const
{
    // Pop-up views are the window's children; PopWidget has no meta-object,
    // so they are told apart by their C++ type.
    QList<PopWidget *> found;
    // Only direct children are searched, so a PopWidget parented anywhere else is not found.
    const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (auto *popup = dynamic_cast<PopWidget *>(child))
            found.append(popup);
    }
    return found;
}

PopWidget *Window::popupFor(const QString &url) const
{
    const auto open = popups();
    for (PopWidget *popup : open) {
        if (popup->url() == url)
            return popup;
    }
    return nullptr;
}

QWidget *Window::createPopup(const QString &url, int width, int height)
{
    // As a child, the pop-up is found by popups() and deleted by the destructor; this method never
    // returns null.
    auto *popup = new PopWidget(url, width, height, this);
    if (appClientHandler) {
        appClientHandler->setCurrentListener(popup->view());
        appClientHandler->SetMainWindow(popup);
    }
    popup->show();
    return popup;
}

void Window::restoreMainListener()
{
    if (!appClientHandler)
        return;
    appClientHandler->setCurrentListener(m_view);
    appClientHandler->SetMainWindow(this);
}

QMap<QString, QJsonObject> Window::refreshDevices()
{
    m_screenDevice = false;
    // The scan replaces the shared map, and the caller receives a copy of the new snapshot.
    m_deviceMap->replace(m_deviceFunctions->scanDevices());
    return *m_deviceMap->snapshot();
}

void Window::noticeModify(const QString &xmlConfig)
{
    // A direct call, so the write runs on the calling (GUI) thread.
    m_dataHandler->slot_writeDevice(xmlConfig);
}

// The HFD macro upload, the update packages and the firmware updater are
// not part of this program yet: their script functions give no reply, so
// the page simply hears nothing back.
void Window::noticeMacroModify(const QString &, const QString &)
{
    qInfo("NoticeMacoModify: the macro list upload is not available");
}

void Window::executeUpdateFirmware(const QString &, const QString &)
{
    qInfo("ExecuteUpdateFirmware: firmware updates are not available");
}

void Window::executeUpdateClient(const QString &)
{
    qInfo("ExecuteUpdateClient: update packages are not available");
}

void Window::openUpdateDirectory(const QString &)
{
    qInfo("OpenUpdateDirectory: update packages are not available");
}

void Window::onSystemtrayActive(QSystemTrayIcon::ActivationReason reason)
{
    // Single clicks, double clicks and unknown activations restore and show the window; other
    // reasons do nothing.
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
    // The widget is resized and the browser is told its new size as well.
    m_view->resize(size());
    m_view->ResizeBrowser(size());
}

void Window::oncloseApp()
{
    quitOnce();
}

bool Window::eventFilter(QObject *watched, QEvent *event)
{
    // Activating the main window takes the client handler back from any pop-up. The event is then
    // consumed, so QWidget never sees WindowActivate; every other event passes through.
    if (watched != this || event->type() != QEvent::WindowActivate)
        return false;
    if (appClientHandler) {
        appClientHandler->setCurrentListener(m_view);
        appClientHandler->SetMainWindow(this);
    }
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
    // The window and its browser survive being closed; only quitOnce ends the program.
    hide();
    event->ignore();
}

// ---- hot-key monitor and music player -------------------------------------------------

void Window::startMonitorTask()
{
    // The output and the task are built once; later calls only start the existing task again.
    if (!m_monitor) {
        m_monitorOutput = std::make_unique<WindowMonitorOutput>(appClientHandler, m_deviceFunctions, m_screenModelCode);
        m_monitor = std::make_unique<MonitorTask>(m_makeStrokeLayer, *m_monitorOutput);
    }
    m_monitor->start();
}

// A monitor counts as present only when the MonitorTask and its inner task both exist; without it,
// toggleMonitor returns false.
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
    // Without a player, events are dropped.
    if (m_music)
        m_music->runEvent(event, arguments);
}

QString Window::musicInfo() { return m_music ? m_music->musicInfo() : QString(); }

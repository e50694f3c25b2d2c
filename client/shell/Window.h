#pragma once
#include "client/dispatcher/DeviceHost.h"
#include "client/dispatcher/DispatcherHost.h"
#include "client/dispatcher/MonitorHost.h"
#include "client/dispatcher/MusicHost.h"
#include "client/dispatcher/UpdateHost.h"
#include "client/shell/EditionSettings.h"
#include "client/shell/TraySettings.h"
#include "client/browser/QueryCallback.h"
#include "client/browser/QueryReceiver.h"
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceSettings.h"
#include "platform/DisplayScale.h"

#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class AudioData;
class ClientHandler;
class DeviceFunctions;
class MonitorOutput;
class MonitorTask;
class DeviceNoticeSource;
class PopupViews;
class QCefWebView;
class QThread;
class ScriptDispatcher;
class SystemTray;
class UpdateFunctions;
class device_data_handler;

// The frameless main window. It hosts the main browser view and keeps the
// state the script functions, the device scan and the browser host read.
// Closing it only hides it; the tray's "Exit" ends the program. Without a
// tray to come back from (TraySettings), closing it ends the program
// through the same path as "Exit". A quit asked for while a firmware
// update runs (any of them: the tray's "Exit",
// the update functions, "FirstStart", a termination signal) hides the
// window and happens once the update has ended; a second request while
// that quit waits ends the program at once, cutting the update short.
//
// It owns the page's script function dispatcher and serves it by role: as
// the window (dialog parent, quit, dialog folder), through its pop-up views,
// and with the devices (the device map and its scan, the hand-over of
// settings documents to the device_data_handler), the hot-key monitor (run
// only in the "Quenor" edition; otherwise there is none) and the update
// functions. It creates no music player: that role does nothing. As the
// client handler's query receiver it runs the page queries that reach the
// dispatcher.
class Window : public QWidget,
               public DispatcherHost,
               public DeviceHost,
               public MonitorHost,
               public MusicHost,
               public QueryReceiver
{
    Q_OBJECT
public:
    // The browser views are served by `client`, which must outlive the
    // window. `devices` gives the device layer's libraries, clock and scan
    // state (the window introduces itself to the device libraries); `edition`
    // the edition and the hot-key monitor's stroke layer; `tray` whether
    // the desktop shows the tray icon.
    explicit Window(ClientHandler &client, const DeviceSettings &devices = DeviceSettings(),
                    const EditionSettings &edition = EditionSettings(), const TraySettings &tray = TraySettings(),
                    QWidget *parent = nullptr);
    ~Window() override;

    // Desktop height / 1080.
    static float desktopScale();
    // "http://" + content host + "/local/" + edition + "/client.html".
    static QUrl startUrl(const QString &edition);

    QString editionName() const { return m_editionName; }
    QCefWebView *view() const { return m_view; }
    // The pop-up views, which also decide which view receives the queries.
    PopupViews &popupViews() const { return *m_popups; }
    SystemTray *tray() const { return m_tray; }

    void setupThemePaths();
    void createTray();

    // Starts turning device notices into "DevicesChanged", from the
    // system's udev monitor and Porthaven's own notices unless a source
    // was set before.
    void startDeviceNotices();
    // Replaces the notice source (tests inject notices); takes ownership.
    void setDeviceNoticeSource(DeviceNoticeSource *source);

public slots:
    // A page query that the browser host does not serve itself: a script
    // function call for the dispatcher. Answered through `callback` at most
    // once, or left pending.
    void onJsMessage(const QString &request, QueryCallbackPtr callback) override;
    void dofunc(const QString &name, const QVariantMap &args, const QueryCallbackPtr &callback);

public:
    // Replaces the dispatcher as the receiver of page queries (tests of the
    // channel); an empty handler gives them back to the dispatcher.
    using QueryHandler = std::function<void(const QString &, QueryCallbackPtr)>;
    void setQueryHandler(QueryHandler handler) { m_queryHandler = std::move(handler); }

    ScriptDispatcher &dispatcher() const { return *m_dispatcher; }
    DeviceMap &deviceMap() { return *m_deviceMap; }
    DeviceFunctions &deviceFunctions() const { return *m_deviceFunctions; }
    device_data_handler &dataHandler() const { return *m_dataHandler; }
    UpdateFunctions &updates() const { return *m_updates; }

    // QueryReceiver
    bool tryJsMessageNow(const QString &request, const QueryCallbackPtr &callback) override;
    QWidget *moveWindowTarget() const override;

    // DispatcherHost
    QWidget *mainWindow() override { return this; }
    double desktopHeightScale() const override { return Window::desktopScale(); }
    void quit() override { oncloseApp(); }
    QString dialogFolder() const override { return m_dialogFolder; }
    void setDialogFolder(const QString &folder) override { m_dialogFolder = folder; }

    // DeviceHost
    QMap<QString, QJsonObject> refreshDevices() override;
    QString screenModelCode() const override { return m_screenModelCode; }
    bool screenDeviceFlag() const override { return m_screenDevice; }
    void setScreenDeviceFlag(bool present) override { m_screenDevice = present; }
    // The monitor runs only in the "Quenor" edition (startMonitorTask).
    bool hasMonitor() const override;
    bool monitorRemap() const override;
    bool toggleMonitor() override;
    void clearMonitorRemap() override;
    void startMonitorTask();
    void noticeModify(const QString &xmlConfig) override;
    void noticeMacroModify(const QString &ver, const QString &macroArr) override;
    QString deviceSourceProblem() const override;
    // This window creates no music player: without one both do nothing.
    void musicEvent(const QString &event, const QStringList &arguments) override;
    QString musicInfo() override;

public slots:
    void onSystemtrayActive(QSystemTrayIcon::ActivationReason reason);
    void onshowWidget();
    // Ends the program, once no firmware update runs, but no later than
    // UpdateFunctions::quitWaitLimit() after the update's latest progress
    // text; at once when asked a second time while it waits for one.
    void oncloseApp();
    void onDeviceArrival();
    void onDeviceRemoval();
    void onDisplaySettingsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ClientHandler &m_client;
    QString m_editionName;
    MonitorTask::LayerFactory m_makeStrokeLayer;
    QCefWebView *m_view = nullptr;
    std::unique_ptr<PopupViews> m_popups;
    SystemTray *m_tray = nullptr;
    std::function<bool()> m_trayAvailable;
    DeviceNoticeSource *m_notices = nullptr;
    QueryHandler m_queryHandler;

    void createDeviceDataHandler(const DeviceSettings &devices);

    // Shared with the device layer, which may still be translating when the
    // window goes.
    std::shared_ptr<DeviceMap> m_deviceMap = std::make_shared<DeviceMap>();
    ScriptDispatcher *m_dispatcher = nullptr;
    UpdateFunctions *m_updates = nullptr;
    // The device layer: the window's bindings and the configuration handler
    // on its own thread, which writes through them. ~Window ends them in
    // that order's reverse.
    std::unique_ptr<DeviceFunctions> m_deviceFunctions;
    std::unique_ptr<QThread> m_dataThread;
    std::unique_ptr<device_data_handler> m_dataHandler;
    QString m_dialogFolder;
    bool m_quitAfterFirmwareUpdate = false;
    QString m_screenModelCode;
    bool m_screenDevice = false;
    AudioData *m_music = nullptr; // never created in this system
    std::unique_ptr<MonitorOutput> m_monitorOutput;
    std::unique_ptr<MonitorTask> m_monitor; // stopped (grabs released) with the window
};

// dpiScaleFactor(), the primary screen's DPI scale step, and dpiScaleStep()
// come from platform/DisplayScale.h.

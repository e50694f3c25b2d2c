#pragma once
#include "client/DispatcherHost.h"
#include "client/EditionSettings.h"
#include "client/browser/QueryCallback.h"
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceSettings.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "client/PopWidget.h"

class AudioData;
class DeviceFunctions;
class MonitorOutput;
class MonitorTask;
class DeviceNoticeSource;
class QCefWebView;
class QThread;
class ScriptDispatcher;
class SystemTray;
class device_data_handler;

// The frameless main window. It hosts the main browser view and keeps the
// state the script functions, the device scan and the browser host read.
// Closing it only hides it; the tray's "Exit" ends the program.
//
// It owns the page's script function dispatcher and serves it as its host:
// pop-up views, the device map and its scan, the dialog folder, and the
// hand-over of settings documents to the device_data_handler.
class Window : public QWidget, public DispatcherHost
{
    Q_OBJECT
public:
    explicit Window(QWidget *parent = nullptr);
    // The same with the device layer's libraries, clock and scan state given
    // (tests); the window introduces itself to the device libraries.
    explicit Window(const DeviceSettings &devices, QWidget *parent = nullptr);
    // The same with the edition and the hot-key monitor's stroke layer given.
    Window(const DeviceSettings &devices, const EditionSettings &edition, QWidget *parent = nullptr);
    ~Window() override;

    // Desktop height / 1080.
    static float desktopScale();
    // "http://" + content host + "/local/" + edition + "/client.html".
    static QUrl startUrl(const QString &edition);

    QString editionName() const { return m_editionName; }
    QCefWebView *view() const { return m_view; }

    // The pop-up that "MoveWindow" moves: the one last opened and not yet
    // closed. Null when there is none.
    PopWidget *currentPopup() const override { return m_currentPopup.data(); }
    void setCurrentPopup(QWidget *popup) override { m_currentPopup = dynamic_cast<PopWidget *>(popup); }
    // The pop-up the user activated last.
    void setActivePopup(PopWidget *popup) { m_activePopup = popup; }
    // The open pop-up views, and the one showing `url` (null when none).
    QList<PopWidget *> popups() const;
    PopWidget *popupFor(const QString &url) const;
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
    void onJsMessage(const QString &request, QueryCallbackPtr callback);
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

    // DispatcherHost
    QWidget *mainWindow() override { return this; }
    double desktopHeightScale() const override { return Window::desktopScale(); }
    void quit() override { oncloseApp(); }
    QWidget *createPopup(const QString &url, int width, int height) override;
    PopWidget *activePopup() const override { return m_activePopup.data(); }
    void clearActivePopup() override { m_activePopup = nullptr; }
    void restoreMainListener() override;
    QString dialogFolder() const override { return m_dialogFolder; }
    void setDialogFolder(const QString &folder) override { m_dialogFolder = folder; }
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
    void executeUpdateFirmware(const QString &deviceKey, const QString &filePath) override;
    void executeUpdateClient(const QString &filePath) override;
    void openUpdateDirectory(const QString &filePath) override;
    // This window creates no music player: without one both do nothing.
    void musicEvent(const QString &event, const QStringList &arguments) override;
    QString musicInfo() override;

public slots:
    void onSystemtrayActive(QSystemTrayIcon::ActivationReason reason);
    void onshowWidget();
    void oncloseApp();
    void onDeviceArrival();
    void onDeviceRemoval();
    void onDisplaySettingsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QString m_editionName;
    MonitorTask::LayerFactory m_makeStrokeLayer;
    QCefWebView *m_view = nullptr;
    QPointer<PopWidget> m_currentPopup;
    QPointer<PopWidget> m_activePopup;
    SystemTray *m_tray = nullptr;
    DeviceNoticeSource *m_notices = nullptr;
    QueryHandler m_queryHandler;

    void createDeviceDataHandler(const DeviceSettings &devices);

    // Shared with the device layer, which may still be translating when the
    // window goes.
    std::shared_ptr<DeviceMap> m_deviceMap = std::make_shared<DeviceMap>();
    ScriptDispatcher *m_dispatcher = nullptr;
    QThread *m_dataThread = nullptr;             // lives until the process ends
    device_data_handler *m_dataHandler = nullptr; // lives until the process ends
    DeviceFunctions *m_deviceFunctions = nullptr; // lives until the process ends
    QString m_dialogFolder;
    QString m_screenModelCode;
    bool m_screenDevice = false;
    AudioData *m_music = nullptr; // never created in this system
    std::unique_ptr<MonitorOutput> m_monitorOutput;
    std::unique_ptr<MonitorTask> m_monitor; // stopped (grabs released) with the window
};

// The primary screen's DPI scale step: 1.0, 1.25, 1.5, 1.75 or 2.0.
float dpiScaleFactor();
float dpiScaleStep(double logicalDpi);

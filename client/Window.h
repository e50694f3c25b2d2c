#pragma once
#include "client/browser/QueryCallback.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class DeviceNoticeSource;
#include "client/PopWidget.h"
class QCefWebView;
class SystemTray;

// The frameless main window. It hosts the main browser view and keeps the
// state the script functions, the device scan and the browser host read.
// Closing it only hides it; the tray's "Exit" ends the program.
class Window : public QWidget
{
    Q_OBJECT
public:
    explicit Window(QWidget *parent = nullptr);
    ~Window() override;

    // Desktop height / 1080.
    static float desktopScale();
    // "http://" + content host + "/local/" + edition + "/client.html".
    static QUrl startUrl(const QString &edition);

    QString editionName() const { return m_editionName; }
    QCefWebView *view() const { return m_view; }

    // The pop-up that "MoveWindow" moves: the one last opened and not yet
    // closed. Null when there is none.
    PopWidget *currentPopup() const { return m_currentPopup.data(); }
    void setCurrentPopup(PopWidget *popup) { m_currentPopup = popup; }
    // The pop-up the user activated last.
    PopWidget *activePopup() const { return m_activePopup.data(); }
    void setActivePopup(PopWidget *popup) { m_activePopup = popup; }
    // Open pop-up views by URL.
    QMap<QString, QPointer<PopWidget>> &popups() { return m_popups; }
    SystemTray *tray() const { return m_tray; }

    void setupThemePaths();
    void createTray();

    // Starts turning device notices into "DevicesChanged", from the
    // system's udev monitor unless a source was set before.
    void startDeviceNotices();
    // Replaces the notice source (tests inject notices); takes ownership.
    void setDeviceNoticeSource(DeviceNoticeSource *source);

    // A page query that the browser host does not serve itself. Answered
    // through `callback` at most once, or left pending.
    void onJsMessage(const QString &request, QueryCallbackPtr callback);
    // Who answers page queries until the script function dispatcher does.
    using QueryHandler = std::function<void(const QString &, QueryCallbackPtr)>;
    void setQueryHandler(QueryHandler handler) { m_queryHandler = std::move(handler); }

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
    QCefWebView *m_view = nullptr;
    QPointer<PopWidget> m_currentPopup;
    QPointer<PopWidget> m_activePopup;
    QMap<QString, QPointer<PopWidget>> m_popups;
    SystemTray *m_tray = nullptr;
    DeviceNoticeSource *m_notices = nullptr;
    QueryHandler m_queryHandler;
};

// The primary screen's DPI scale step: 1.0, 1.25, 1.5, 1.75 or 2.0.
float dpiScaleFactor();
float dpiScaleStep(double logicalDpi);

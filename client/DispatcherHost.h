#pragma once
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

class QWidget;

// What the script function dispatcher needs from the main window. Window
// implements it; tests use a fake. Every call is made on the GUI thread.
class DispatcherHost
{
public:
    virtual ~DispatcherHost() = default;

    // The main window: parent of the file dialogs; "ShowClient" and
    // "CloseX" act on it. Never null.
    virtual QWidget *mainWindow() = 0;
    // Desktop height / 1080.
    virtual double desktopHeightScale() const = 0;
    // Ends the program (Window::oncloseApp, which calls quitOnce).
    virtual void quit() = 0;

    // Pop-up views. `createPopup` makes a pop-up view of `url` at the size
    // given, with the main window as parent, makes its browser view the
    // client handler's current listener, stores its window handle with
    // ClientHandler::SetMainWindow and shows it; null when it cannot.
    virtual QWidget *createPopup(const QString &url, int width, int height) = 0;
    // The pop-up "MoveWindow" moves: the one "OpenView" opened last and
    // "CloseView" has not closed (null when none).
    virtual QWidget *currentPopup() const = 0;
    virtual void setCurrentPopup(QWidget *popup) = 0;
    // The pop-up activated last (null when none) and its reset.
    virtual QWidget *activePopup() const = 0;
    virtual void clearActivePopup() = 0;
    // The main view becomes the current listener again and the main
    // window's handle is stored with ClientHandler::SetMainWindow.
    virtual void restoreMainListener() = 0;

    // The remembered dialog folder shared by the six file dialogs.
    virtual QString dialogFolder() const = 0;
    virtual void setDialogFolder(const QString &folder) = 0;

    // Devices: `refreshDevices` clears the screen-device flag, scans and
    // replaces the device map, and returns the new map (device key to
    // device record).
    virtual QMap<QString, QJsonObject> refreshDevices() = 0;
    virtual QString screenModelCode() const = 0;
    virtual bool screenDeviceFlag() const = 0;
    virtual void setScreenDeviceFlag(bool present) = 0;

    // The hot-key monitor task, possibly absent.
    virtual bool hasMonitor() const = 0;
    virtual bool monitorRemap() const = 0;
    // Inverts the mouse-remap flag and returns the new value.
    virtual bool toggleMonitor() = 0;
    virtual void clearMonitorRemap() = 0;

    // Work of other subsystems, started by script functions without a reply.
    virtual void noticeModify(const QString &xmlConfig) = 0;
    virtual void noticeMacroModify(const QString &ver, const QString &macroArr) = 0;
    virtual void executeUpdateFirmware(const QString &deviceKey, const QString &filePath) = 0;
    // Unpacks the package; on success starts the updater elevated and quits.
    virtual void executeUpdateClient(const QString &filePath) = 0;
    // Unpacks the package, opens the update folder and quits.
    virtual void openUpdateDirectory(const QString &filePath) = 0;
    // Starts the application folder's "iap" program.
    virtual void openUpdateExe() = 0;

    // Music player events with their argument texts:
    // "PlayMusic" (Url, Ver), "PauseMusic", "ResumeMusic", "PlayLoopMusic" (none),
    // "SeekPosition" (the position as a decimal integer text),
    // "SetMute" and "SetPlayerVolume" (L, R). Without a player nothing happens.
    virtual void musicEvent(const QString &event, const QStringList &arguments) = 0;
    // The player's information text ("GetMusicInfo").
    virtual QString musicInfo() = 0;
};

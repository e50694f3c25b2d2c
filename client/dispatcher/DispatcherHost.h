#pragma once
#include <QString>

class QWidget;

// What the script function dispatcher needs from the main window itself.
// The dispatcher's other needs come by role: PopupHost, DeviceHost,
// MonitorHost, UpdateHost and MusicHost. Window implements this one; tests
// use a fake. Every call is made on the GUI thread.
class DispatcherHost
{
public:
    virtual ~DispatcherHost() = default;

    // The main window: parent of the file dialogs; "ShowClient" and
    // "CloseX" act on it. Never null.
    virtual QWidget *mainWindow() = 0;
    // Desktop height / 1080.
    virtual double desktopHeightScale() const = 0;
    // Ends the program (Window::oncloseApp, which calls quitOnce once no
    // firmware update runs).
    virtual void quit() = 0;

    // The remembered dialog folder shared by the six file dialogs.
    virtual QString dialogFolder() const = 0;
    virtual void setDialogFolder(const QString &folder) = 0;
};

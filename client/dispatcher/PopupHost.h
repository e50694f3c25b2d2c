#pragma once
#include <QString>

// The pop-up views as the script functions "OpenView" and "CloseView" use
// them. PopupViews implements it; tests use a fake. GUI thread only.
class PopupHost
{
public:
    virtual ~PopupHost() = default;

    // "OpenView" once its arguments are checked and the size computed:
    // unless a pop-up view of `url` is open already, opens one at
    // (width, height) with the main window as parent, makes its browser
    // view the current listener, shows it and makes it the current pop-up.
    virtual void openView(const QString &url, int width, int height) = 0;
    // "CloseView": the main view becomes the current listener again; then
    // the pop-up the user activated last and the current pop-up, when there
    // are such, are deleted once control returns to the event loop.
    virtual void closeView() = 0;
};

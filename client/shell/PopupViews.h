#pragma once
#include "client/dispatcher/PopupHost.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

class ClientHandler;
class PopWidget;
class QCefWebView;
class QWidget;

// The main window's pop-up views, and the one place that decides which
// view receives the page queries.
//
// Making a view "the listener" means: its browser view becomes the client
// handler's current listener and its window is stored with
// ClientHandler::SetMainWindow. That happens when the main window or a
// pop-up is activated, when "OpenView" opens a pop-up and when "CloseView"
// gives the queries back to the main view.
//
// State: the pop-up view map (URL to the pop-up "OpenView" opened for it),
// the current pop-up (the one opened last and not yet closed; "MoveWindow"
// moves it) and the active pop-up (the one the user activated last). All
// three forget a pop-up that is deleted in any way, so a URL whose pop-up
// is gone can be opened again. GUI thread only.
class PopupViews : public PopupHost
{
public:
    // `mainWindow` parents the pop-ups; `mainView` is the main window's
    // browser view. Both and `client` must outlive this object.
    PopupViews(ClientHandler &client, QWidget &mainWindow, QCefWebView &mainView);
    // Deletes the pop-ups still open, closing their browsers.
    ~PopupViews() override;

    // PopupHost
    void openView(const QString &url, int width, int height) override;
    void closeView() override;

    // The main window was activated: the main view becomes the listener.
    void mainActivated();
    // `popup` was activated: its view becomes the listener and it the
    // active pop-up.
    void popupActivated(PopWidget *popup);

    PopWidget *current() const { return m_current.data(); }
    void setCurrent(PopWidget *popup) { m_current = popup; }
    PopWidget *active() const { return m_active.data(); }
    // The pop-up "OpenView" opened for `url` while it exists, else null.
    PopWidget *popupFor(const QString &url) const;

    ClientHandler &client() const { return m_client; }

private:
    void makeListener(QCefWebView *view, QWidget *window);
    void forget(const PopWidget *popup);

    ClientHandler &m_client;
    QWidget &m_mainWindow;
    QCefWebView &m_mainView;
    QMap<QString, QPointer<PopWidget>> m_views;
    QPointer<PopWidget> m_current;
    QPointer<PopWidget> m_active;
};

/*
 * Opens at most one pop-up per URL and decides which browser view is the client handler's
 * listener. Activation, openView and closeView switch the listener. The current and active pop-ups
 * are held through guarded pointers, which go null when their widget is deleted.
 */
#include "client/shell/PopupViews.h"

#include "client/shell/PopWidget.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"

PopupViews::PopupViews(ClientHandler &client, QWidget &mainWindow, QCefWebView &mainView)
    : m_client(client), m_mainWindow(mainWindow), m_mainView(mainView)
{
}

PopupViews::~PopupViews()
{
    // The current and active pop-up can be the same widget, and both can also be in the map. Each
    // one is collected only once, so no widget is deleted twice.
    QList<PopWidget *> open;
    for (PopWidget *popup : {m_current.data(), m_active.data()})
        if (popup)
            open << popup;
    for (const auto &popup : qAsConst(m_views))
        if (popup && !open.contains(popup.data()))
            open << popup.data();
    qDeleteAll(open);
}

void PopupViews::makeListener(QCefWebView *view, QWidget *window)
{
    m_client.setCurrentListener(view);
    m_client.SetMainWindow(window);
}

void PopupViews::mainActivated()
{
    makeListener(&m_mainView, &m_mainWindow);
}

void PopupViews::popupActivated(PopWidget *popup)
{
    makeListener(popup->view(), popup);
    m_active = popup;
}

void PopupViews::openView(const QString &url, int width, int height)
{
    // If the URL still has a live pop-up, nothing new is opened and the listener stays as it is.
    if (popupFor(url))
        return;
    auto *popup = new PopWidget(url, width, height, *this, &m_mainWindow);
    m_views.insert(url, popup);
    makeListener(popup->view(), popup);
    popup->show();
    m_current = popup;
}

void PopupViews::forget(const PopWidget *popup)
{
    for (auto it = m_views.begin(); it != m_views.end();) {
        // Entries whose pop-up was already deleted go too, so the map keeps no null pointers.
        if (it.value().isNull() || it.value() == popup)
            it = m_views.erase(it);
        else
            ++it;
    }
}

void PopupViews::closeView()
{
    mainActivated();
    PopWidget *active = m_active.data();
    if (!active)
        return;
    // Every pop-up deleted here leaves the map, so its URL can be opened again.
    forget(active);
    active->deleteLater();
    m_active = nullptr;
    if (PopWidget *current = m_current.data()) {
        forget(current);
        // If the current pop-up is also the active one, it was already scheduled for deletion
        // above.
        if (current != active)
            current->deleteLater();
        m_current = nullptr;
    }
}

PopWidget *PopupViews::popupFor(const QString &url) const
{
    return m_views.value(url).data();
}

/*
 * Builds a pop-up window around a browser view of its own and keeps that view the size of the
 * window. When the window is activated, the event filter tells PopupViews, so the pop-up's view
 * takes the page queries.
 */
#include "client/shell/PopWidget.h"

#include "client/shell/PopupViews.h"
#include "client/browser/QCefWebView.h"

#include <QEvent>
#include <QUrl>

PopWidget::PopWidget(const QString &url, int width, int height, PopupViews &views, QWidget *parent)
    : QWidget(parent), m_views(views), m_url(url), m_width(width), m_height(height)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint);
    resize(width, height);
    setFocus();
    m_view = new QCefWebView(this, 1, views.client());
    m_view->resize(width, height);
    m_view->load(QUrl(url));
    m_view->setFocus();
    // The widget filters its own events: it consumes WindowActivate and lets every other event
    // pass on.
    installEventFilter(this);
}

PopWidget::~PopWidget()
{
    // The view is a child and goes with the widget, closing its browser.
    m_view = nullptr;
}

void PopWidget::resizeEvent(QResizeEvent *event)
{
    if (m_view)
        m_view->resize(size());
    QWidget::resizeEvent(event);
}

bool PopWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this || event->type() != QEvent::WindowActivate)
        return false;
    m_views.popupActivated(this);
    return true;
}

#include "client/browser/BrowserView.h"

#include <QDragEnterEvent>
#include <QDropEvent>

BrowserView::BrowserView(QWidget *parent) : QWebEngineView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
}

void BrowserView::dragEnterEvent(QDragEnterEvent *event)
{
    if (refusesDrag(event->possibleActions())) {
        event->ignore();
        return;
    }
    QWebEngineView::dragEnterEvent(event);
}

void BrowserView::dragMoveEvent(QDragMoveEvent *event)
{
    if (refusesDrag(event->possibleActions())) {
        event->ignore();
        return;
    }
    QWebEngineView::dragMoveEvent(event);
}

void BrowserView::dropEvent(QDropEvent *event)
{
    if (refusesDrag(event->possibleActions())) {
        event->ignore();
        return;
    }
    QWebEngineView::dropEvent(event);
}

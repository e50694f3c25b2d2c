#include "client/browser/content/PageViewPolicy.h"

#include <QDragEnterEvent>
#include <QWidget>

void PageViewPolicy::apply(QWidget *view)
{
    view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *policy = new PageViewPolicy(view);
    // The engine draws into a child widget that takes drops itself and is
    // made (and may be made again) later: watch the view's children too.
    view->installEventFilter(policy);
    const QList<QWidget *> children = view->findChildren<QWidget *>();
    for (QWidget *child : children)
        child->installEventFilter(policy);
}

bool PageViewPolicy::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
    } else if (event->type() == QEvent::DragEnter) {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (refusesDrag(drag->possibleActions())) {
            drag->ignore();
            return true; // the view never sees it, so the drop cannot happen
        }
    }
    return QObject::eventFilter(watched, event);
}

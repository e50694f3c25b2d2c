#pragma once
#include <QWebEngineView>

// The engine's view of one browser: no context menu, and drags that offer
// the link action (files and links dropped from outside) are refused.
class BrowserView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit BrowserView(QWidget *parent = nullptr);

    // True when a drag offering `actions` is refused.
    static bool refusesDrag(Qt::DropActions actions) { return actions & Qt::LinkAction; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

#pragma once
#include <QObject>

class QWidget;

// What the program's browser views allow the user besides the page itself:
// no context menu on any page, and no drag that offers the link action
// (files dragged from the desktop); drags offering only copy or move go on
// to the page. Script dialogs and keys keep the engine's own handling.
class PageViewPolicy : public QObject
{
    Q_OBJECT
public:
    // Applies the policy to `view` (a QWebEngineView) for its lifetime.
    static void apply(QWidget *view);

    static bool refusesDrag(Qt::DropActions offered) { return offered.testFlag(Qt::LinkAction); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit PageViewPolicy(QObject *parent) : QObject(parent) {}
};

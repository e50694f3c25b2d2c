#pragma once
#include <QWebEngineView>

// The engine's view of one browser: no context menu, and drags that offer
// the link action (files and links dropped from outside) are refused
// (PageViewPolicy).
class BrowserView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit BrowserView(QWidget *parent = nullptr);
};

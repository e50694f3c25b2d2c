#pragma once
#include <QString>
#include <QWidget>

class PopupViews;
class QCefWebView;

// A pop-up view: a small frameless tool window that stays on top and shows
// another page of the web application in a browser of its own. Activating
// it tells `views` (PopupViews::popupActivated), which makes its view the
// current listener and the pop-up the active one.
class PopWidget : public QWidget
{
public:
    // `views` and its client handler must outlive the pop-up.
    PopWidget(const QString &url, int width, int height, PopupViews &views, QWidget *parent);
    ~PopWidget() override;

    QCefWebView *view() const { return m_view; }
    QString url() const { return m_url; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PopupViews &m_views;
    QString m_url;
    int m_width;
    int m_height;
    QCefWebView *m_view = nullptr;
};

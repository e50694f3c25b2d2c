#pragma once
#include <QString>
#include <QWidget>

class QCefWebView;

// A pop-up view: a small frameless tool window that stays on top and shows
// another page of the web application in a browser of its own. Activating
// it makes its view the client handler's current listener and the pop-up
// the main window's active pop-up.
class PopWidget : public QWidget
{
public:
    PopWidget(const QString &url, int width, int height, QWidget *parent);
    ~PopWidget() override;

    QCefWebView *view() const { return m_view; }
    QString url() const { return m_url; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_url;
    int m_width;
    int m_height;
    QCefWebView *m_view = nullptr;
};

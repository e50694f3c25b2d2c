#pragma once
#include <QSystemTrayIcon>

class QAction;
class QMenu;

// Tavro's icon in the notification area, with the menu "Open" and "Exit".
// Any activation and "Open" emit showWidget(); "Exit" emits closeApp().
class SystemTray : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit SystemTray(QWidget *parent);
    ~SystemTray() override;

    QAction *openAction() const { return m_open; }
    QAction *exitAction() const { return m_exit; }

signals:
    void showWidget();
    void closeApp();

public slots:
    void doshowWidget();
    void docloseApp();

private:
    QMenu *m_menu;
    QAction *m_open;
    QAction *m_exit;
};

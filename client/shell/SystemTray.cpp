/*
 * Builds the tray icon with its "Open" and "Exit" menu and turns each activation or menu choice
 * into one of the class's two signals. The menu gets the given widget as parent, and the
 * destructor deletes it together with both actions.
 */
#include "client/shell/SystemTray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

// The icons are compiled into the core library; register them before use.
static void initImageResources() { Q_INIT_RESOURCE(image); }

SystemTray::SystemTray(QWidget *parent) : QSystemTrayIcon(parent)
{
    initImageResources();
    setIcon(QIcon(QStringLiteral(":/image/tray")));
    m_menu = new QMenu(parent);
    setContextMenu(m_menu);
    setVisible(true);
    m_open = new QAction(QStringLiteral("Open"), this);
    m_exit = new QAction(QStringLiteral("Exit"), this);
    m_menu->addAction(m_open);
    m_menu->addAction(m_exit);
    m_menu->addSeparator();
    setContextMenu(m_menu);
    // Every activation reason emits showWidget, a context-menu request included.
    connect(this, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this, SLOT(doshowWidget()));
    connect(m_open, SIGNAL(triggered()), this, SLOT(doshowWidget()));
    connect(m_exit, SIGNAL(triggered()), this, SLOT(docloseApp()));
}

SystemTray::~SystemTray()
{
    delete m_menu;
    delete m_open;
    delete m_exit;
}

void SystemTray::doshowWidget() { emit showWidget(); }

void SystemTray::docloseApp() { emit closeApp(); }

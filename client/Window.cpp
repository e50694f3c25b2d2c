#include "client/Window.h"

#include "client/Application.h"
#include "client/startup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QScreen>

Window::Window(QWidget *parent) : QWidget(parent), m_editionName(QStringLiteral("Quenor"))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);
    m_editionName = QStringLiteral("Tavro");
    const float f = dpiScaleFactor();
    resize(int(1200 * f), int(800 * f));
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_MouseTracking);
}

Window::~Window() = default;

float Window::desktopScale()
{
    return float(QApplication::desktop()->height()) / 1080.0f;
}

float dpiScaleStep(double logicalDpi)
{
    const double r = float(logicalDpi / 96.0);
    if (r < 1.1)
        return 1.0f;
    if (r < 1.4)
        return 1.25f;
    if (r < 1.6)
        return 1.5f;
    if (r < 1.8)
        return 1.75f;
    return 2.0f;
}

float dpiScaleFactor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? dpiScaleStep(screen->logicalDotsPerInch()) : 1.0f;
}

void Window::setupThemePaths()
{
    if (Application *app = Application::instance())
        app->setThemeRoot(QCoreApplication::applicationDirPath() + QStringLiteral("/theme"));
}

void Window::createTray() {}

void Window::startDeviceNotices() {}

void Window::oncloseApp()
{
    quitOnce();
}

void Window::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
}

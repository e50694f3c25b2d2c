/*
 * Derives scale factors from the desktop height and from the primary screen's logical DPI.
 */
#include "platform/DisplayScale.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QScreen>

namespace {
constexpr float kReferenceHeight = 1080.0f;
} // namespace

float desktopHeightScale()
{
    const QDesktopWidget *desktop = QApplication::desktop();
    // A 2160-pixel-high desktop gives 2.0.
    return desktop ? float(desktop->height()) / kReferenceHeight : 1.0f;
}

float dpiScaleStep(double logicalDpi)
{
    // For example, 144 dpi gives r = 1.5, which falls below 1.6 and so gives 1.5; 120 dpi gives r
    // = 1.25, which gives 1.25.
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

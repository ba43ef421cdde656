/*
 * Asks Qt for the primary screen at each call and keeps nothing; without a screen the rectangles
 * are null and the ratio is 1.0, so scaling by it changes nothing.
 */
#include "host/runtime_screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace zarn::host {

QRect RuntimeScreen::primaryGeometry() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

QRect RuntimeScreen::primaryAvailableGeometry() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

qreal RuntimeScreen::devicePixelRatio() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace zarn::host

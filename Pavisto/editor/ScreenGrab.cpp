/*
 * Grabs the primary screen and returns it at logical size, device-pixel ratio 1, in RGB32.
 */
#include "ScreenGrab.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace pavisto {

QImage GrabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    QImage shot = screen->grabWindow(0).toImage();
    const QSize logical = screen->geometry().size();
    // A grab whose size differs from the logical geometry is stretched to it, ignoring aspect.
    if (shot.size() != logical) shot = shot.scaled(logical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    shot.setDevicePixelRatio(1);
    return shot.convertToFormat(QImage::Format_RGB32);
}

} // namespace pavisto

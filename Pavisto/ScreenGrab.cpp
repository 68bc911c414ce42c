/*
 * Grabs the primary screen through the X display or, when that gives nothing, through the
 * desktop's screenshot portal, then brings the picture to logical size in RGB32. The whole-screen
 * capture encodes that picture into the exchange file and checks that base64 text came out,
 * recording error 5 when either step leaves nothing.
 */
#include "ScreenGrab.h"

#include "ProgramState.h"
#include "desktop.h"
#include "portal.h"
#include "support/ErrorRecord.h"
#include "support/FileOperator.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace pavisto {

ScreenPicture GrabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {QImage(), QStringLiteral("no screen to grab")};
    const QSize logical = screen->geometry().size();
    // Whether the X root window holds the screen's picture is asked of the server: a copy of a
    // rootless server's root comes back black, without an error.
    const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    QImage shot;
    // On a platform other than X, grabWindow is tried directly; a null result there falls through
    // to the portal below.
    if (!xcb || desktop::rootHoldsScreenPicture()) shot = screen->grabWindow(0).toImage();
    if (shot.isNull()) {
        portal::Screenshot desktops = portal::takeScreenshot();
        if (desktops.picture.isNull()) return {QImage(), desktops.failure};
        shot = std::move(desktops.picture);
    }
    // With ratio 1 the picture paints pixel for pixel; e.g. a 3840x2160 grab of a 1920x1080
    // logical screen at scale 2 is scaled down to 1920x1080.
    shot.setDevicePixelRatio(1);
    if (shot.size() != logical) shot = shot.scaled(logical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {shot.convertToFormat(QImage::Format_RGB32), QString()};
}

bool CaptureWholeScreen() {
    ProgramState& program = Program();
    const ScreenPicture screen = GrabScreen();
    if (screen.picture.isNull()) {
        RecordError(kNoScreenPictureError, QStringLiteral("no picture of the screen: ") + screen.failure);
        return false;
    }
    if (!FileOperator::WriteExchangePicture(screen.picture, program.Quality, program.PicType,
                                            program.LastImageBase64))
        return false;
    // The write can report success yet leave the base64 text empty when encoding failed, so that
    // case is checked on its own.
    if (program.LastImageBase64.isEmpty()) {
        RecordError(kNoScreenPictureError, QStringLiteral("the picture of the screen could not be encoded"));
        return false;
    }
    return true;
}

} // namespace pavisto

#include "ScreenGrab.h"

#include "ProgramState.h"
#include "support/FileOperator.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace pavisto {

QImage GrabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QSize logical = screen->geometry().size();
    QImage shot = screen->grabWindow(0).toImage();
    if (shot.isNull()) return {};
    shot.setDevicePixelRatio(1);
    if (shot.size() != logical) shot = shot.scaled(logical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return shot.convertToFormat(QImage::Format_RGB32);
}

bool CaptureWholeScreen() {
    ProgramState& program = Program();
    return FileOperator::WriteExchangePicture(GrabScreen(), program.Quality, program.PicType,
                                              program.LastImageBase64);
}

} // namespace pavisto

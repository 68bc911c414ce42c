#include "ScreenGrab.h"

#include "FileOperator.h"
#include "ProgramState.h"
#include "support/FileOperator.h"
#include "support/ImageUtils.h"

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
    const QByteArray bytes = ImageUtils::PictureToBytes(GrabScreen(), program.Quality, program.PicType);
    const bool written = FileOperator::WriteBytesToFile(
        bytes, FileOperator::ExchangeFile(QStringLiteral("cap.jpg")), FileOperator::FileMode::Private);
    program.LastImageBase64 = bytes.isEmpty() ? QString() : ::FileOperator::BytesToBase64(bytes);
    return written;
}

} // namespace pavisto

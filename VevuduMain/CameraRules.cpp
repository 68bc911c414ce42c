/*
 * Pure functions behind the camera window: picking a camera by its saved name, finding a saved
 * format caption, stepping the rotation, placing the preview and the panel, and turning a frame
 * stored bottom row first in B,G,R byte order into an upright RGB32 picture. None of them keeps
 * any state.
 */
#include "CameraRules.h"

namespace vevudu::CameraRules {

int ChooseCamera(const QStringList& names, const QString& saved) {
    const QString wanted = saved.toLower().trimmed();
    int chosen = -1;
    for (int i = 0; i < names.size(); ++i) {
        const QString lower = names[i].toLower();
        // The "zm" fallback is taken only while nothing is chosen. An exact match then overrides
        // it, and a later exact match overrides an earlier one: with names {"Cam zm", "USB",
        // "usb"} and saved "USB", i=0 picks 0, i=1 picks 1 and i=2 picks 2.
        if (chosen < 0 && lower.contains(QLatin1String("zm"))) chosen = i;
        if (QString(lower).remove(QChar(0)).trimmed() == wanted) chosen = i;
    }
    // An empty list also gives 0, which is no valid index.
    return chosen < 0 ? 0 : chosen;
}

int SavedFormatIndex(const QStringList& captions, const QString& saved) {
    if (saved.trimmed().isEmpty()) return -1;
    // Exact comparison, so the case must match; lastIndexOf gives -1 when no entry matches.
    return int(captions.lastIndexOf(saved));
}

int NextRotation(int rotation) {
    // Cycles 0, 90, 180, 270, then back to 0 (270+90=360, and 360%360=0).
    return (rotation + 90) % 360;
}

QString RotateCaption(int rotation) {
    return QStringLiteral("旋转%1°").arg(rotation);
}

Layout ResizeLayout(const QSize& inner, int panelWidth) {
    Layout layout;
    // With inner 800x600 and panel 169, the preview is (5,5) and 616x590. It ends at x=621, 5
    // pixels before the panel at x=626.
    layout.preview = QRect(5, 5, inner.width() - panelWidth - 15, inner.height() - 10);
    layout.panel = QRect(inner.width() - panelWidth - 5, 1, panelWidth, inner.height() - 2);
    return layout;
}

QImage FrameToImage(const camera::Frame& frame) {
    // Checking the byte count against stride times height keeps every row read below inside the
    // buffer.
    if (frame.isNull() || frame.bits.size() != camera::Frame::stride(frame.width) * frame.height) return {};
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    const qsizetype stride = camera::Frame::stride(frame.width);
    const auto* bits = reinterpret_cast<const uchar*>(frame.bits.constData());
    for (int y = 0; y < frame.height; ++y) {
        // Rows are stored bottom row first: with height 480, output row 0 reads input row 479.
        const uchar* in = bits + (frame.height - 1 - y) * stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < frame.width; ++x, in += 3)
            out[x] = qRgb(in[2], in[1], in[0]);
    }
    return image;
}

} // namespace vevudu::CameraRules

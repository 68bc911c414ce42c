/*
 * Builds the editor's dimmed copy of the screenshot by blending each colour channel with the mask
 * colour through lookup tables computed once per call, so each pixel costs three table reads.
 */
#include "DimmedOverlay.h"

#include <array>

namespace pavisto {

QImage DimmedOverlay(const QImage& shot, QRgb mask) {
    constexpr int Alpha = 88;
    // One table per channel: the mask's share is the same for every pixel.
    std::array<std::array<uchar, 256>, 3> blend{};
    const std::array<int, 3> maskChannel{qRed(mask), qGreen(mask), qBlue(mask)};
    for (size_t c = 0; c < 3; ++c) {
        for (int s = 0; s < 256; ++s) {
            // Adding 127 before dividing by 255 rounds to the nearest value; e.g. source 255 with
            // mask 0 gives (88*255+127)/255 = 88.
            blend[c][size_t(s)] = uchar((Alpha * s + (255 - Alpha) * maskChannel[c] + 127) / 255);
        }
    }
    // Working in RGB32 lets each scan line be read as QRgb words; a picture already in that format
    // is used as it is.
    const QImage source =
        shot.format() == QImage::Format_RGB32 ? shot : shot.convertToFormat(QImage::Format_RGB32);
    QImage overlay(source.size(), QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(overlay.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            out[x] = qRgb(blend[0][size_t(qRed(in[x]))], blend[1][size_t(qGreen(in[x]))],
                          blend[2][size_t(qBlue(in[x]))]);
        }
    }
    return overlay;
}

} // namespace pavisto

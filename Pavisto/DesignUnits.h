#pragma once
// The design units of the capture program's windows: sizes and places given in twips, turned into
// pixels by one rule, colours written as the design's colour values (0x00BBGGRR), and the Song
// face of its Chinese texts.

#include <QColor>
#include <QFont>
#include <QRect>

#include <cstdint>

namespace pavisto {

// Design sizes are in twips; the windows measure in pixels at 15 twips per pixel. Whole twips
// never fall on half a pixel (15 is odd), so rounding to the nearest pixel is unambiguous.
constexpr int TwipsPerPixel = 15;
constexpr int twipsToPixels(int twips) {
    return twips >= 0 ? (twips + TwipsPerPixel / 2) / TwipsPerPixel
                      : -((-twips + TwipsPerPixel / 2) / TwipsPerPixel);
}

// A rectangle given in twips, in pixels.
constexpr QRect twipsRect(int left, int top, int width, int height) {
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

// A colour value as the design writes it, red in the low byte.
constexpr QRgb colorRef(uint32_t value) {
    return qRgb(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// The Song face the design names for its texts, falling back to a CJK face that carries the
// same glyphs where it is not installed.
QFont songFont(double points, bool bold = false);

} // namespace pavisto

#pragma once
// The capture editor's design values: sizes as the design gives them in twips, turned into pixels
// by one rule, and its colours, written as the design's colour values (0x00BBGGRR).

#include <QColor>
#include <QFont>
#include <QRect>

#include <cstdint>

namespace pavisto {

// Design sizes are in twips; the editor measures in pixels at 15 twips per pixel. Whole twips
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

namespace design {
// The selection outline and the handles.
constexpr QRgb SelectionBlue = colorRef(0x00EC7A00); // RGB(0, 122, 236)
// Toolbar and style panel.
constexpr QRgb PanelBack = colorRef(0x00FFEEDE);
constexpr QRgb PanelFrame = colorRef(0x00FF8080);
constexpr QRgb SeparatorLine = colorRef(0x00FFC0C0);
constexpr QRgb HoverFill = colorRef(0x00FFD994);
constexpr QRgb HoverBorder = colorRef(0x00FB8F24);
// The handles are squares of this many pixels (60 twips).
constexpr int HandleSize = twipsToPixels(60);
} // namespace design

// The Song face the design names for its texts, falling back to a CJK face that carries the
// same glyphs where it is not installed.
QFont songFont(double points, bool bold = false);

} // namespace pavisto

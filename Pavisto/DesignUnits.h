#pragma once
// The design values of the capture program's windows: sizes and places given in twips, turned into
// pixels by one rule, the Song face of their Chinese texts, and their colours.

#include <QColor>
#include <QFont>
#include <QRect>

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

// The Song face the design names for its texts, falling back to a CJK face that carries the
// same glyphs where it is not installed.
QFont songFont(double points, bool bold = false);

namespace design {
// The design's colours (0x00BBGGRR values in the comments) as red, green, blue.
constexpr QRgb SelectionBlue = qRgb(0, 122, 236);      // the selection outline and the handles
constexpr QRgb PanelBack = qRgb(0xDE, 0xEE, 0xFF);     // 0x00FFEEDE: toolbar and style panel
constexpr QRgb PanelFrame = qRgb(0x80, 0x80, 0xFF);    // 0x00FF8080: their frames
constexpr QRgb SeparatorLine = qRgb(0xC0, 0xC0, 0xFF); // 0x00FFC0C0
constexpr QRgb HoverFill = qRgb(0x94, 0xD9, 0xFF);     // 0x00FFD994
constexpr QRgb HoverBorder = qRgb(0x24, 0x8F, 0xFB);   // 0x00FB8F24: also the about box's frame
// The handles are squares of this many pixels (60 twips).
constexpr int HandleSize = twipsToPixels(60);
} // namespace design

} // namespace pavisto

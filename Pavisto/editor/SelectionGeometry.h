#pragma once
// The rules of the capture editor's selection as plain functions of rectangles, points and sizes:
// drawing from an anchor, moving with clamping, resizing by handle, the handles' places, the
// undimmed view, the size label and the places of the toolbar and the style panel.
//
// All coordinates are screen pixels, which are also window and picture pixels: the editor covers
// the primary screen from its top-left corner. Values are single precision, as the editor state
// keeps them; rounding to whole pixels happens where a rule says so, halves to even.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <Qt>

#include <array>
#include <optional>

namespace pavisto {

// The selection rectangle: left, top, width and height.
struct SelRect {
    float Left = 0;
    float Top = 0;
    float Width = 0;
    float Height = 0;
    float Right() const { return Left + Width; }
    float Bottom() const { return Top + Height; }
    friend bool operator==(const SelRect&, const SelRect&) = default;
};

// A number made whole, a half going to the even neighbour.
int wholePixel(double value);

// The rectangle drawn from the anchor (ax, ay) to the pointer (x, y) in any direction; nullopt when
// the pointer is on the anchor's row or column, which leaves the rectangle as it was.
std::optional<SelRect> AnchorRect(float ax, float ay, float x, float y);

// Where a move puts the selection's left and top. `restLeft`, `restTop` is the selection at rest,
// (`startX`, `startY`) the pointer at the press and (x, y) the pointer now. The top is made whole
// when `roundTop` holds (the drag inside the selection); the selection is then clamped to the
// screen, left and top edges first.
QPointF MovedPlace(const SelRect& sel, float restLeft, float restTop, float startX, float startY, float x,
                   float y, QSizeF screen, bool roundTop);

// The selection after one resize step of handle `index` (0 top-left, then clockwise by the table of
// places in HandlePlaces) with the pointer at (x, y). `pressed` is the selection when the handle
// was pressed and `handle` the handle's size. nullopt when the width or height would be negative.
std::optional<SelRect> ResizeStep(int index, const SelRect& pressed, float x, float y, QSizeF handle);

// The top-left corners of the eight handles around `sel`, each overlapping the outline by one pixel.
std::array<QPointF, 8> HandlePlaces(const SelRect& sel, QSizeF handle);

// The mouse cursor over handle `index`.
Qt::CursorShape HandleCursor(int index);

// The undimmed view: one pixel inside the outline on every side, empty for a selection of two
// pixels or less in a direction. Left, top, width, height.
SelRect ViewRect(const SelRect& sel);

// The size label's top-left corner: two pixels right of the selection, standing on its top edge.
QPointF SizeLabelPlace(const SelRect& sel, float labelHeight);

// The size label's text: width, `separator` and height as plain decimal numbers.
QString SizeText(const SelRect& sel, const QString& separator);

// The toolbar's top-left corner: below the selection with right edges aligned, above it when the
// screen has less than 20 pixels to spare below, never left of or above the screen.
QPointF ToolbarPlace(const SelRect& sel, QSizeF toolbar, QSizeF screen);

// The style panel's top-left corner: left-aligned with the toolbar, 3 pixels below it, or 3 pixels
// above it when it would not fit on the screen below.
QPointF StylePanelPlace(QPointF toolbarPlace, QSizeF toolbar, QSizeF panel, float screenHeight);

} // namespace pavisto

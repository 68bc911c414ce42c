/*
 * Keeps the selection rules as stateless functions of rectangles, points and sizes, called by
 * SelectionController and the editor with the current rectangle. Results come back as new
 * rectangles or points; nullopt marks a step that leaves the selection as it was.
 */
#include "SelectionGeometry.h"

#include "NumberText.h"

#include <cstdint>
#include <limits>

namespace pavisto {

int wholePixel(double value) {
    if (auto whole = NumberText::toLong(value)) return *whole;
    // When NumberText::toLong gives no value, the result saturates to the int32 limit on the
    // value's side.
    return value < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
}

std::optional<SelRect> AnchorRect(float ax, float ay, float x, float y) {
    // A zero width or height is refused, so a drag along the anchor's row or column keeps the last
    // rectangle.
    if (x == ax || y == ay) return std::nullopt;
    SelRect r;
    r.Left = x > ax ? ax : x;
    r.Width = x > ax ? x - ax : ax - x;
    r.Top = y > ay ? ay : y;
    r.Height = y > ay ? y - ay : ay - y;
    return r;
}

QPointF MovedPlace(const SelRect& sel, float restLeft, float restTop, float startX, float startY, float x,
                   float y, QSizeF screen, bool roundTop) {
    // Pointer travel from the press shifts the rest place: rest 100, press 150, pointer 130 gives
    // 80.
    float left = restLeft - (startX - x);
    float top = restTop - (startY - y);
    if (roundTop) top = float(wholePixel(top));
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    const auto screenWidth = float(screen.width());
    const auto screenHeight = float(screen.height());
    // The far-edge clamps run after the near-edge ones and override them.
    if (left + sel.Width > screenWidth) left = screenWidth - sel.Width;
    if (top + sel.Height > screenHeight) {
        top = screenHeight - sel.Height;
        if (roundTop) top = float(wholePixel(top));
    }
    return {left, top};
}

std::optional<SelRect> ResizeStep(int index, const SelRect& pressed, float x, float y, QSizeF handle) {
    const float l0 = pressed.Left;
    const float t0 = pressed.Top;
    const float r0 = pressed.Right();
    const float b0 = pressed.Bottom();
    // Pulled edges are offset by half a handle: handle 0 at (50, 40) with 6×6 handles gives left
    // 53, top 43, width r0 − 50.
    const float hw = float(handle.width()) / 2;
    const float hh = float(handle.height()) / 2;
    SelRect r;
    switch (index) {
    case 0:
        r = {x + hw, y + hh, r0 - x, b0 - y};
        break;
    case 1:
        r = {l0, y + hh, r0 - l0, b0 - y};
        break;
    case 2:
        r = {l0, y + hh, x - l0 + hw, b0 - y};
        break;
    case 3:
        r = {x + hw, t0, r0 - x, b0 - t0};
        break;
    case 4:
        r = {x + hw, t0, r0 - x, y - t0};
        break;
    case 5:
        r = {l0, t0, r0 - l0, y - t0};
        break;
    case 6:
        r = {l0, t0, x - l0, y - t0};
        break;
    case 7:
        r = {l0, t0, x - l0, b0 - t0};
        break;
    default:
        return std::nullopt;
    }
    // A negative size means the pointer crossed the opposite edge; the caller keeps the last
    // rectangle.
    if (r.Width < 0 || r.Height < 0) return std::nullopt;
    return r;
}

std::array<QPointF, 8> HandlePlaces(const SelRect& sel, QSizeF handle) {
    const float w = float(handle.width());
    const float h = float(handle.height());
    const float l = sel.Left;
    const float t = sel.Top;
    // The last pixel column and row inside the outline; outer handles end on the first ones,
    // overlapping by one pixel.
    const float right = sel.Left + sel.Width - 1;
    const float bottom = sel.Top + sel.Height - 1;
    const float outLeft = l - (w - 1);
    const float outTop = t - (h - 1);
    // Centres the side handles: top 100, height 60, handle height 6 gives 127.
    const float midY = t + sel.Height / 2 - h / 2;
    return {QPointF(outLeft, outTop), QPointF(l + sel.Width / 2 - (w - 1), outTop),
            QPointF(right, outTop),   QPointF(outLeft, midY),
            QPointF(outLeft, bottom), QPointF(l + sel.Width / 2 - w / 2, bottom),
            QPointF(right, bottom),   QPointF(right, midY)};
}

Qt::CursorShape HandleCursor(int index) {
    switch (index) {
    case 0:
    case 6:
        return Qt::SizeFDiagCursor;
    case 1:
    case 5:
        return Qt::SizeVerCursor;
    case 2:
    case 4:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::SizeHorCursor;
    }
}

SelRect ViewRect(const SelRect& sel) {
    // Width is clamped unrounded, height made whole first: height 50.5 gives 48, as 48.5 goes to
    // even.
    float width = sel.Width - 2;
    if (width < 0) width = 0;
    auto height = float(wholePixel(sel.Height - 2));
    if (height < 0) height = 0;
    return {sel.Left + 1, sel.Top + 1, width, height};
}

QPointF SizeLabelPlace(const SelRect& sel, float labelHeight) {
    return {sel.Left + 2, sel.Top - labelHeight};
}

namespace {
// A single-precision number as plain decimal text: whole numbers without a decimal point.
QString plainNumber(float value) {
    return QString::number(double(value), 'g', 7);
}
} // namespace

QString SizeText(const SelRect& sel, const QString& separator) {
    return plainNumber(sel.Width) + separator + plainNumber(sel.Height);
}

QPointF ToolbarPlace(const SelRect& sel, QSizeF toolbar, QSizeF screen) {
    const auto tw = float(toolbar.width());
    const auto th = float(toolbar.height());
    // Above when the space below is under 20 pixels plus the toolbar: screen 1080, bottom 1040,
    // toolbar 30 gives the selection's top − 34.
    float top =
        float(screen.height()) < sel.Top + sel.Height + 20 + th ? sel.Top - th - 4 : sel.Top + sel.Height + 4;
    float left = sel.Left + sel.Width - tw;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    return {left, top};
}

QPointF StylePanelPlace(QPointF toolbarPlace, QSizeF toolbar, QSizeF panel, float screenHeight) {
    const float below = float(toolbarPlace.y() + toolbar.height()) + 3;
    // Falls back to above the toolbar when below would pass the screen's bottom; that place is not
    // clamped.
    const float top =
        below + float(panel.height()) <= screenHeight ? below : float(toolbarPlace.y() - panel.height()) - 3;
    return {toolbarPlace.x(), top};
}

} // namespace pavisto

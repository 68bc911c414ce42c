#pragma once
// The arrow tool ("添加箭头"): a shaft from the start point to the tip with a two-stroke head at
// the tip, and the geometry of that head.

#include "tools/TwoPointTool.h"

#include <optional>
#include <utility>

namespace pavisto {

// The arrow head's length unit of every arrow the editor draws, in pixels.
inline constexpr float kArrowLen = 10;

// The ends of the two wings of an arrow from (x0, y0) to its tip (x1, y1): with (a, b) the unit
// vector from the tip back to the start and L = arrowLen, the first wing ends at
// (x1 + L·(a + b/2), y1 + L·(b − a/2)), the second at (x1 + L·(a − b/2), y1 + L·(b + a/2)).
// Each wing is L·√5/2 long at atan(1/2) to the shaft. Nullopt for an arrow of length 1e-10 or less.
std::optional<std::pair<QPointF, QPointF>> ArrowWings(float x0, float y0, float x1, float y1, float arrowLen);

// Draws the arrow on `pic` with the painter's current pen width, in `color`: first wing end to the
// tip, second wing end to the tip, then the start to the tip. Nothing for a zero-length arrow.
void DrawArrow(QPainter& pic, float x0, float y0, float x1, float y1, float arrowLen, const QColor& color);

class ArrowTool : public TwoPointTool {
public:
    static const QString kName;

protected:
    void paintShape(QPainter& painter, QPointF from, QPointF to, const Style& style) const override;
};

} // namespace pavisto

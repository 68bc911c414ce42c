/*
 * Works out and draws arrows. ArrowWings turns the shaft into the two wing ends at the tip,
 * DrawArrow strokes both wings and the shaft in the given colour, and paintShape sets the style's
 * pen and uses head length kArrowLen.
 */
#include "ArrowTool.h"

#include <cmath>

namespace pavisto {

const QString ArrowTool::kName = QStringLiteral("添加箭头");

std::optional<std::pair<QPointF, QPointF>> ArrowWings(float x0, float y0, float x1, float y1,
                                                      float arrowLen) {
    const double d = std::sqrt(double(x1 - x0) * (x1 - x0) + double(y1 - y0) * (y1 - y0));
    // The negated test also rejects a NaN length. For example, (0, 0) to (10, 0) with L = 10 gives
    // a = −1, b = 0 and wings at (0, 5) and (0, −5).
    if (!(d > 1e-10)) return std::nullopt;
    const double a = (x0 - x1) / d;
    const double b = (y0 - y1) / d;
    const double L = arrowLen;
    return std::pair{QPointF(x1 + L * (a + b / 2), y1 + L * (b - a / 2)),
                     QPointF(x1 + L * (a - b / 2), y1 + L * (b + a / 2))};
}

void DrawArrow(QPainter& pic, float x0, float y0, float x1, float y1, float arrowLen, const QColor& color) {
    const auto wings = ArrowWings(x0, y0, x1, y1, arrowLen);
    if (!wings) return;
    QPen pen = pic.pen();
    pen.setColor(color);
    pic.setPen(pen);
    const QPointF tip(x1, y1);
    pic.drawLine(wings->first, tip);
    pic.drawLine(wings->second, tip);
    pic.drawLine(QPointF(x0, y0), tip);
}

void ArrowTool::paintShape(QPainter& painter, QPointF from, QPointF to, const Style& style) const {
    painter.setPen(Pen(style));
    DrawArrow(painter, float(from.x()), float(from.y()), float(to.x()), float(to.y()), kArrowLen,
              style.colour);
}

} // namespace pavisto

/*
 * Draws an unfilled ellipse in the box of two points after rounding each coordinate with
 * nearbyint, so 10.5 becomes 10 under the default ties-to-even mode.
 */
#include "EllipseTool.h"

#include <cmath>

namespace pavisto {

const QString EllipseTool::kName = QStringLiteral("添加椭圆");

void EllipseTool::paintShape(QPainter& painter, QPointF from, QPointF to, const Style& style) const {
    const auto whole = [](QPointF p) { return QPointF(std::nearbyint(p.x()), std::nearbyint(p.y())); };
    painter.setPen(Pen(style));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(whole(from), whole(to)).normalized());
}

} // namespace pavisto

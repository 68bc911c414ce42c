/*
 * Draws an unfilled rectangle with the two points as opposite corners, normalized so a drag in any
 * direction works.
 */
#include "RectangleTool.h"

namespace pavisto {

const QString RectangleTool::kName = QStringLiteral("添加矩形");

void RectangleTool::paintShape(QPainter& painter, QPointF from, QPointF to, const Style& style) const {
    painter.setPen(Pen(style));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(from, to).normalized());
}

} // namespace pavisto

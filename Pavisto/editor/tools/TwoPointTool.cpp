/*
 * Gives every two-point shape one cycle. A move only stores the span and style as a preview,
 * paintPreview draws it through paintShape, and the release paints it into working and drops it.
 */
#include "TwoPointTool.h"

namespace pavisto {

QPen TwoPointTool::Pen(const Style& style) {
    return QPen(style.colour, style.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPointF TwoPointTool::move(QPointF start, QPointF p, const Style& style, QPainter&) {
    m_preview = Preview{start, p, style};
    // Returning start keeps the anchor fixed, so every preview spans from the press point.
    return start;
}

void TwoPointTool::paintPreview(QPainter& painter) const {
    if (!m_preview) return;
    painter.save();
    paintShape(painter, m_preview->from, m_preview->to, m_preview->style);
    painter.restore();
}

DrawingTool::Outcome TwoPointTool::release(QPointF start, QPointF p, const Style& style, QPainter& working) {
    m_preview.reset();
    working.save();
    paintShape(working, start, p, style);
    working.restore();
    return {.pushSnapshot = true};
}

} // namespace pavisto

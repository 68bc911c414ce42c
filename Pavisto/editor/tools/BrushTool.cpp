/*
 * Paints a brush stroke as the pointer moves. Each move draws one segment and returns its end as
 * the next start, and the release only asks for a snapshot.
 */
#include "BrushTool.h"

#include "tools/TwoPointTool.h"

namespace pavisto {

const QString BrushTool::kName = QStringLiteral("画刷工具");

QPointF BrushTool::move(QPointF start, QPointF p, const Style& style, QPainter& working) {
    working.save();
    working.setPen(TwoPointTool::Pen(style));
    working.drawLine(start, p);
    working.restore();
    return p;
}

DrawingTool::Outcome BrushTool::release(QPointF, QPointF, const Style&, QPainter&) {
    return {.pushSnapshot = true};
}

} // namespace pavisto

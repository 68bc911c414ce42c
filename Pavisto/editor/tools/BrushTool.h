#pragma once
// The brush ("画刷工具"): a free stroke, painted segment by segment as the pointer moves, and
// committed as one drawing at the release.

#include "tools/DrawingTool.h"

#include <QString>

namespace pavisto {

class BrushTool : public DrawingTool {
public:
    static const QString kName;

    // Paints the segment from `start` to `p` into `working`; `p` is the next segment's start.
    QPointF move(QPointF start, QPointF p, const Style& style, QPainter& working) override;
    // The stroke is in `working` already: only a snapshot is due.
    Outcome release(QPointF start, QPointF p, const Style& style, QPainter& working) override;
};

} // namespace pavisto

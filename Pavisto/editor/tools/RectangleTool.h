#pragma once
// The rectangle tool ("添加矩形"): an unfilled rectangle with the two points as opposite corners.

#include "tools/TwoPointTool.h"

namespace pavisto {

class RectangleTool : public TwoPointTool {
public:
    static const QString kName;

protected:
    void paintShape(QPainter& painter, QPointF from, QPointF to, const Style& style) const override;
};

} // namespace pavisto

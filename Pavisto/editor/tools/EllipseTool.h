#pragma once
// The ellipse tool ("添加椭圆"): an unfilled ellipse inscribed in the rectangle the two points
// span, each coordinate rounded to a whole pixel.

#include "tools/TwoPointTool.h"

namespace pavisto {

class EllipseTool : public TwoPointTool {
public:
    static const QString kName;

protected:
    void paintShape(QPainter& painter, QPointF from, QPointF to, const Style& style) const override;
};

} // namespace pavisto

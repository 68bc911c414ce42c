#pragma once
// The shape tools that span two points (rectangle, ellipse, arrow): while the button is held the
// shape from the start point to the pointer is only a preview; the release paints it for good.

#include "tools/DrawingTool.h"

#include <QPen>

#include <optional>

namespace pavisto {

class TwoPointTool : public DrawingTool {
public:
    // Replaces the preview by the shape from `start` to `p`; `working` stays untouched.
    QPointF move(QPointF start, QPointF p, const Style& style, QPainter& working) override;
    void paintPreview(QPainter& painter) const override;
    // Paints the shape from `start` to `p` into `working`, drops the preview, asks for a snapshot.
    Outcome release(QPointF start, QPointF p, const Style& style, QPainter& working) override;

    // The solid pen every tool draws with: the colour, the pen width, round ends and joins.
    static QPen Pen(const Style& style);

protected:
    // Paints the shape from `from` to `to` in `style` (the painter's state is restored afterwards
    // by the caller).
    virtual void paintShape(QPainter& painter, QPointF from, QPointF to, const Style& style) const = 0;

private:
    struct Preview {
        QPointF from;
        QPointF to;
        Style style;
    };
    std::optional<Preview> m_preview;
};

} // namespace pavisto

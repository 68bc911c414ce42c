#pragma once
// A small area of the toolbar or the style panel that paints itself through a function and reports
// the pointer: moves over it, presses, the release of a press that began on it, and clicks.

#include <QWidget>

#include <functional>

namespace pavisto {

class HotSpot : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&)>;
    // Placed at `geometry` inside `parent`; painted by `paint` (nothing when empty).
    HotSpot(QWidget* parent, const QRect& geometry, Paint paint = {});

signals:
    // The pointer moved over the area (with or without a button held).
    void hovered();
    void pressed(Qt::MouseButton button);
    // A button pressed on the area went up, wherever the pointer then was.
    void released(Qt::MouseButton button);
    // The left button was pressed and released over the area.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Paint m_paint;
};

} // namespace pavisto

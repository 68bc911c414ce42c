#pragma once
// One of the eight resize handles around the selection (the design's Image1(Index)): a solid square
// that forwards the pointer's press, moves and release with its index. A handle that was pressed
// keeps the pointer until the button goes up.

#include <QPointF>
#include <QWidget>

namespace pavisto {

class ResizeHandle : public QWidget {
    Q_OBJECT
public:
    ResizeHandle(int index, QWidget* parent);
    int Index() const { return m_index; }

signals:
    // Positions are the pointer's place on the screen.
    void pressed(int index, QPointF at);
    void moved(int index, QPointF at);
    void released(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_index;
};

} // namespace pavisto

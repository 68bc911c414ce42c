/*
 * Gives the toolbar and the style panel small child widgets that paint through a stored function
 * and turn Qt's mouse events into signals.
 */
#include "HotSpot.h"

#include <QMouseEvent>
#include <QPainter>

namespace pavisto {

HotSpot::HotSpot(QWidget* parent, const QRect& geometry, Paint paint)
    : QWidget(parent), m_paint(std::move(paint)) {
    setGeometry(geometry);
    setMouseTracking(true);
}

void HotSpot::paintEvent(QPaintEvent*) {
    if (!m_paint) return;
    QPainter painter(this);
    m_paint(painter);
}

void HotSpot::mouseMoveEvent(QMouseEvent*) {
    emit hovered();
}

void HotSpot::mousePressEvent(QMouseEvent* event) {
    emit pressed(event->button());
}

void HotSpot::mouseReleaseEvent(QMouseEvent* event) {
    emit released(event->button());
    // Qt sends the release to the widget that took the press, so the position is checked here: a
    // release outside the area emits released but not clicked.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

} // namespace pavisto

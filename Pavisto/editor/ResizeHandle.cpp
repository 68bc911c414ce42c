/*
 * Implements a resize handle as a fixed-size square painted in SelectionBlue. It forwards press,
 * move and release as signals carrying its index, with screen positions so the receiver can map
 * them itself.
 */
#include "ResizeHandle.h"

#include "DesignUnits.h"

#include <QMouseEvent>
#include <QPainter>

namespace pavisto {

ResizeHandle::ResizeHandle(int index, QWidget* parent) : QWidget(parent), m_index(index) {
    setFixedSize(design::HandleSize, design::HandleSize);
    // The fill covers every pixel, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button pressed set the cursor shape of the handle.
    setMouseTracking(true);
    hide();
}

void ResizeHandle::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(design::SelectionBlue));
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    emit pressed(m_index, event->globalPosition());
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    emit moved(m_index, event->globalPosition());
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent*) {
    emit released(m_index);
}

} // namespace pavisto

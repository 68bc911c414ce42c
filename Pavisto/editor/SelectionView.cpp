/*
 * PicSource holds the working image and paints it with an optional preview; FSContain, sized to
 * the view, shifts PicSource by minus its own place so picture pixels line up with screen pixels.
 * PicSource reports mouse events as screen positions.
 */
#include "SelectionView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace pavisto {

PicSource::PicSource(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
}

void PicSource::setPicture(const QImage& picture) {
    m_working = picture;
    update();
}

void PicSource::copyParts(const QImage& picture, const std::vector<QRect>& rects) {
    if (rects.empty()) return;
    QPainter painter(&m_working);
    // Source mode replaces pixels, alpha included, so a restored part erases what a tool drew
    // there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : rects) {
        painter.drawImage(rect.topLeft(), picture, rect);
        update(rect);
    }
}

void PicSource::setPreviewPainter(std::function<void(QPainter&)> paintPreview) {
    m_paintPreview = std::move(paintPreview);
}

void PicSource::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the part seen through the container is ever exposed.
    for (const QRect& rect : event->region())
        painter.drawImage(rect, m_working, rect);
    if (m_paintPreview) m_paintPreview(painter);
}

void PicSource::mousePressEvent(QMouseEvent* event) {
    emit pressed(event->globalPosition(), event->button());
}

void PicSource::mouseMoveEvent(QMouseEvent* event) {
    emit moved(event->globalPosition(), event->buttons());
}

void PicSource::mouseReleaseEvent(QMouseEvent* event) {
    emit released(event->globalPosition(), event->button());
}

void PicSource::mouseDoubleClickEvent(QMouseEvent* event) {
    emit doubleClicked(event->globalPosition(), event->button());
}

FSContain::FSContain(QWidget* parent) : QWidget(parent), m_picSource(new PicSource(this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void FSContain::showAt(const QRect& view) {
    setGeometry(view);
    // A view at (200, 150) puts the picture at (−200, −150), so screen pixel (200, 150) shows
    // picture pixel (200, 150).
    m_picSource->move(-view.topLeft());
    show();
}

} // namespace pavisto

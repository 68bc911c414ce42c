/*
 * Draws the editor's small pictures in code onto transparent pixmaps, all in the shared Ink colour
 * unless a case sets its own pen. ButtonPicture casts its index to ToolbarButton and sketches that
 * button in 16 × 16 pixels; the popup menu is handed this same function for its item pictures.
 * FontSizePicture pairs a large and a small letter, and SizeFacePicture paints the 50 × 22 size
 * box in one of three states.
 */
#include "EditorPictures.h"

#include "ToolbarButton.h"

#include <QPainter>
#include <QPainterPath>

namespace pavisto {

namespace {

const QColor Ink(0x2F, 0x4F, 0x7F);

// A new QPixmap's pixels are undefined, so it is filled transparent first; pixels that no drawing
// touches then show whatever lies beneath.
QPixmap blank(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Draws two 4-pixel strokes from tip back toward back, spread 2.5 pixels to each side. d is the
// unit vector from tip to back and n is perpendicular to it. For tip (13, 3) and back (3, 13), d ≈
// (−0.71, 0.71) and the strokes end near (8.4, 4.1) and (11.9, 7.6).
void arrowHead(QPainter& p, QPointF tip, QPointF back) {
    const QPointF d = (back - tip) / std::hypot(back.x() - tip.x(), back.y() - tip.y());
    const QPointF n(-d.y(), d.x());
    p.drawLine(tip, tip + 4 * d + 2.5 * n);
    p.drawLine(tip, tip + 4 * d - 2.5 * n);
}

} // namespace

QPixmap ButtonPicture(int index) {
    QPixmap pixmap = blank({16, 16});
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // An index that names no ToolbarButton falls to default and gets the blank, transparent
    // pixmap.
    switch (static_cast<ToolbarButton>(index)) {
    case ToolbarButton::Finish: // a tick
        p.setPen(QPen(QColor(0x1E, 0x8C, 0x3C), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
        break;
    case ToolbarButton::Exit: // a cross
        p.setPen(QPen(QColor(0xC8, 0x3C, 0x32), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case ToolbarButton::Save: // a disk
        p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 1.5, 1.5);
        p.drawRect(QRectF(5, 2.5, 6, 4));
        p.drawRect(QRectF(4.5, 9, 7, 4.5));
        break;
    case ToolbarButton::Redo:   // a turn to the right
    case ToolbarButton::Undo: { // a turn to the left
        QPainterPath path;
        // One path serves both buttons: s = 1 for undo and −1 for redo mirrors every x about cx =
        // 8. For undo the line runs from x 3 to 9.5 at y 6, curves round to (9.5, 13) and ends at
        // x 6. Redo runs from x 13 to 6.5 and ends at x 10, with the arrow head at the x 13 end.
        const bool redo = static_cast<ToolbarButton>(index) == ToolbarButton::Redo;
        const qreal s = redo ? -1 : 1;
        const qreal cx = 8;
        path.moveTo(cx - s * 5, 6);
        path.lineTo(cx + s * 1.5, 6);
        path.cubicTo(cx + s * 7, 6, cx + s * 7, 13, cx + s * 1.5, 13);
        path.lineTo(cx - s * 2, 13);
        p.drawPath(path);
        arrowHead(p, QPointF(cx - s * 5, 6), QPointF(cx, 6));
        break;
    }
    case ToolbarButton::Arrow:
        p.drawLine(QPointF(3, 13), QPointF(13, 3));
        arrowHead(p, QPointF(13, 3), QPointF(3, 13));
        break;
    case ToolbarButton::Text: {
        QFont font;
        font.setPixelSize(14);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    case ToolbarButton::Ellipse:
        p.drawEllipse(QRectF(1.5, 3.5, 13, 9));
        break;
    case ToolbarButton::Rectangle:
        p.drawRect(QRectF(2.5, 3.5, 11, 9));
        break;
    case ToolbarButton::Brush: // a stroke ending in a tip
        p.setPen(QPen(Ink, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 12), QPointF(12, 4));
        p.setPen(QPen(Ink, 1.2));
        p.drawLine(QPointF(2, 14), QPointF(4, 12));
        break;
    default:
        break;
    }
    return pixmap;
}

QPixmap FontSizePicture() {
    QPixmap pixmap = blank({16, 16});
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Ink);
    QFont big;
    big.setPixelSize(13);
    big.setBold(true);
    p.setFont(big);
    p.drawText(QRect(0, 1, 10, 15), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("A"));
    QFont small;
    small.setPixelSize(8);
    p.setFont(small);
    p.drawText(QRect(9, 4, 7, 12), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("A"));
    return pixmap;
}

QPixmap SizeFacePicture(int state) {
    QPixmap pixmap = blank({50, 22});
    QPainter p(&pixmap);
    // State 0 gets the pale border, states 1 and 2 the strong one, and only state 2 the tinted
    // fill.
    const QColor border = state == 0 ? QColor(0xA0, 0xB4, 0xD2) : QColor(0x24, 0x8F, 0xFB);
    const QColor fill = state == 2 ? QColor(0xE6, 0xF0, 0xFF) : QColor(Qt::white);
    p.fillRect(QRect(0, 0, 50, 22), fill);
    p.setPen(border);
    // With a one-pixel pen, QRect(0, 0, 49, 21) outlines pixels 0..49 and 0..21, which is the
    // whole 50 × 22 face.
    p.drawRect(QRect(0, 0, 49, 21));
    // The drop-down part on the right.
    p.drawLine(36, 1, 36, 20);
    p.setBrush(Ink);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygon({QPoint(39, 9), QPoint(47, 9), QPoint(43, 14)}));
    return pixmap;
}

} // namespace pavisto

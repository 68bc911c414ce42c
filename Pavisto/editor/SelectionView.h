#pragma once
// The undimmed view of the selection: the container FSContain clips the full-screen picture
// PicSource, which lies at minus the container's place so that every pixel of the screenshot is
// at its own screen position. Moving the selection moves the container; nothing is re-blended.

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <vector>

namespace pavisto {

// The picture seen through the view: the working image (the screenshot with every committed
// drawing, plus what a tool drew since the last commit) and the preview of the shape under the
// pointer. The committed picture itself is the history's.
class PicSource : public QWidget {
    Q_OBJECT
public:
    explicit PicSource(QWidget* parent);

    // Shows `picture` as the working image.
    void setPicture(const QImage& picture);
    // Copies the parts `rects` of `picture` into the working image and shows them.
    void copyParts(const QImage& picture, const std::vector<QRect>& rects);
    // The working image, which drawing tools paint into; call update() after painting.
    QImage& working() { return m_working; }
    const QImage& working() const { return m_working; }
    // Paints the preview over the working image, in picture pixels; none when empty.
    void setPreviewPainter(std::function<void(QPainter&)> paintPreview);

signals:
    // Positions are the pointer's place on the screen.
    void pressed(QPointF at, Qt::MouseButton button);
    void moved(QPointF at, Qt::MouseButtons buttons);
    void released(QPointF at, Qt::MouseButton button);
    void doubleClicked(QPointF at, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage m_working;
    std::function<void(QPainter&)> m_paintPreview;
};

// The clipping container through which the picture is seen.
class FSContain : public QWidget {
    Q_OBJECT
public:
    explicit FSContain(QWidget* parent);
    PicSource* picture() const { return m_picSource; }

    // Places the view at `view` (left, top, width, height in whole pixels) with the picture under
    // it, and shows it.
    void showAt(const QRect& view);

private:
    PicSource* m_picSource;
};

} // namespace pavisto

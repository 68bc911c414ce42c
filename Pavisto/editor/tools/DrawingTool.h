#pragma once
// One drawing tool of the capture editor. The editor owns the picture, the history, the text box
// and the state (Drawing, StartX, StartY); a tool only paints on what it is given and says what it
// wants done.

#include <QColor>
#include <QPainter>
#include <QPointF>

namespace pavisto {

class DrawingTool {
public:
    // What every drawing step reads from the style panel at the moment it draws.
    struct Style {
        QColor colour;  // the current swatch colour
        int penWidth;   // 3, 5 or 7 pixels
        int fontPoints; // the chosen font size
    };
    // What the editor must do after a release.
    struct Outcome {
        bool pushSnapshot = false; // a drawing was committed: the editor pushes a snapshot
        bool keepDrawing = false;  // a text box was just placed: Drawing stays true
    };

    virtual ~DrawingTool() = default;

    // Pointer moved with the left button held since `start` (picture pixels). Paints into
    // `working` only what must stay (a brush segment); a shape only replaces the preview.
    // Returns the start point for the next move: the brush moves it to p, shapes keep it.
    virtual QPointF move(QPointF start, QPointF p, const Style& style, QPainter& working) = 0;

    // The preview over the working image, painted by the picture's paint event; none by default.
    // `painter` paints in picture pixels.
    virtual void paintPreview(QPainter& painter) const { (void)painter; }

    // Release at p (any button, while Drawing is true): paints the final drawing from `start`
    // into `working`, clears the preview, and says whether a snapshot is due and whether
    // Drawing stays true.
    virtual Outcome release(QPointF start, QPointF p, const Style& style, QPainter& working) = 0;
};

} // namespace pavisto

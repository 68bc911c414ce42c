#pragma once
// The text tool ("添加文字"): a release on the picture opens a text box there; the next release,
// Enter, or any toolbar command prints the box's lines into the picture at the box's place.
//
// The box (TextEdit) belongs to the editor window, which places it over the picture; window and
// picture coordinates are the same numbers. While it is open it grows with its text and never
// shrinks.

#include "tools/DrawingTool.h"

#include <QObject>
#include <QString>

class QPlainTextEdit;

namespace pavisto {

class TextTool : public QObject, public DrawingTool {
    Q_OBJECT
public:
    static const QString kName;
    // The box's width when it opens, in twips.
    static constexpr int kOpenWidthTwips = 375;

    // `TextEdit` is the editor's box, hidden and empty at start; the tool styles it (no frame, no
    // margin, so its text stands where it will be printed) and watches its keys and text.
    explicit TextTool(QPlainTextEdit* TextEdit, QObject* parent = nullptr);

    // Nothing to do while the pointer moves.
    QPointF move(QPointF start, QPointF p, const Style& style, QPainter& working) override;
    // With the box closed: opens it at `p` in the style's colour and size (keepDrawing). With the
    // box open: prints its text into `working` at the box's place in the style's colour and the
    // box's size, then closes and empties it; a snapshot is due only when it held text.
    Outcome release(QPointF start, QPointF p, const Style& style, QPainter& working) override;

    // True while the box is open.
    bool isOpen() const;
    // A size chosen while the box is open: the box and the text it will print take it.
    void setFontPoints(int points);

    // The pixel size of a font of `points` points (96 dots per inch), as the box and the printed
    // text use it.
    static int FontPixels(int points);

signals:
    // Enter without Shift, Ctrl or Alt was pressed in the box: the editor commits the text as a
    // release at (0, 0) does. The key does not reach the box.
    void commitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Grow();
    void ApplyStyle(const Style& style);

    QPlainTextEdit* TextEdit;
};

} // namespace pavisto

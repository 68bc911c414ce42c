/*
 * Places text with a borderless, unwrapped QPlainTextEdit laid over the picture. A release while
 * the box is hidden opens the box at that point. The next release prints the box's text into the
 * working image and hides the box, asking for a snapshot only if there was text. Each text change
 * calls Grow through textChanged, which fits the box to its laid-out text and never shrinks it.
 * The event filter turns a plain Enter into commitRequested, and Enter with Shift, Ctrl or Alt
 * into a line break.
 */
#include "TextTool.h"

#include "DesignUnits.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace pavisto {

namespace {

// One line laid out as the box lays it out: characters the face lacks come from a fallback face,
// whose line may be taller than the face's own line spacing.
QTextLine LaidOut(QTextLayout& layout) {
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Including the leading makes height() the full line step, so Grow and release advance by the
    // same amount.
    line.setLeadingIncluded(true);
    layout.endLayout();
    return line;
}

} // namespace

const QString TextTool::kName = QStringLiteral("添加文字");

TextTool::TextTool(QPlainTextEdit* textEdit, QObject* parent) : QObject(parent), TextEdit(textEdit) {
    TextEdit->hide();
    TextEdit->clear();
    TextEdit->setFrameShape(QFrame::NoFrame);
    // With no frame and no document margin, the first character sits at the box's top-left, which
    // is the point release prints from.
    TextEdit->document()->setDocumentMargin(0);
    TextEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextEdit->installEventFilter(this);
    connect(TextEdit, &QPlainTextEdit::textChanged, this, &TextTool::Grow);
}

int TextTool::FontPixels(int points) {
    // Converts points at 96/72, so 11 points give round(14.67) = 15 pixels and 18 give 24;
    // anything that rounds below 1 is raised to 1.
    return std::max(1, int(std::lround(points * 96.0 / 72.0)));
}

// Text is placed only at a release, so a move keeps the start and paints nothing.
QPointF TextTool::move(QPointF start, QPointF, const Style&, QPainter&) {
    return start;
}

void TextTool::ApplyStyle(const Style& style) {
    QPalette colours = TextEdit->palette();
    colours.setColor(QPalette::Text, style.colour);
    TextEdit->setPalette(colours);
    setFontPoints(style.fontPoints);
}

void TextTool::setFontPoints(int points) {
    QFont font = TextEdit->font();
    font.setPixelSize(FontPixels(points));
    TextEdit->setFont(font);
    // An open box is refitted at once to the new size.
    if (isOpen()) Grow();
}

bool TextTool::isOpen() const {
    return !TextEdit->isHidden();
}

DrawingTool::Outcome TextTool::release(QPointF, QPointF p, const Style& style, QPainter& working) {
    ApplyStyle(style);
    // The first release opens the box and keeps Drawing true, so the next release commits.
    if (TextEdit->isHidden()) {
        TextEdit->clear();
        // The box opens kOpenWidthTwips wide and fontPoints pixels high at the rounded release
        // point. Grow then only enlarges it.
        TextEdit->setGeometry(int(std::nearbyint(p.x())), int(std::nearbyint(p.y())),
                              twipsToPixels(kOpenWidthTwips), style.fontPoints);
        TextEdit->show();
        TextEdit->raise();
        TextEdit->setFocus();
        // Sized for its first character at once, so the caret shows before anything is typed.
        Grow();
        return {.keepDrawing = true};
    }
    // Text, place and font are read before the box is hidden and cleared.
    const QString text = TextEdit->toPlainText();
    const QPoint place = TextEdit->pos();
    const QFont font = TextEdit->font();
    TextEdit->hide();
    TextEdit->clear();
    // An empty box draws nothing, and the default Outcome ends Drawing without a snapshot.
    if (text.isEmpty()) return {};

    working.save();
    working.setFont(font);
    working.setPen(style.colour);
    double y = place.y();
    // Each baseline is at y + ascent. y then drops by the line height, rounded each time: with
    // heights of 23.4 from y = 100, lines start at 100, 123 and 146.
    for (const QString& line : text.split(u'\n')) {
        QTextLayout layout(line, font);
        const QTextLine laid = LaidOut(layout);
        working.drawText(QPointF(place.x(), y + laid.ascent()), line);
        y = std::nearbyint(y + laid.height());
    }
    working.restore();
    return {.pushSnapshot = true};
}

void TextTool::Grow() {
    if (TextEdit->isHidden()) return;
    // One extra character ends the last line, so an empty box or a freshly started empty line is
    // still measured at one character's width and a full line's height.
    const QStringList lines = (TextEdit->toPlainText() + QStringLiteral("天")).split(u'\n');
    qreal width = 0;
    qreal height = 0;
    for (const QString& line : lines) {
        QTextLayout layout(line, TextEdit->font());
        const QTextLine laid = LaidOut(layout);
        width = std::max(width, laid.naturalTextWidth());
        height += laid.height();
    }
    // Each side takes the larger of the measured and the current size, so deleting text never
    // shrinks the box.
    TextEdit->resize(std::max(int(std::ceil(width)), TextEdit->width()),
                     std::max(int(std::ceil(height)), TextEdit->height()));
    // The box holds its whole text now: what it scrolled away while it was smaller comes back.
    TextEdit->verticalScrollBar()->setValue(0);
    TextEdit->horizontalScrollBar()->setValue(0);
}

bool TextTool::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TextEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers held =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (enter && held == Qt::NoModifier) {
            // A plain Enter is consumed, so no line break is inserted; the commit is left to
            // whoever handles the signal.
            emit commitRequested();
            return true;
        }
        if (enter) {
            // A new line of the text, the same for Shift, Ctrl and Alt.
            TextEdit->insertPlainText(QStringLiteral("\n"));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pavisto

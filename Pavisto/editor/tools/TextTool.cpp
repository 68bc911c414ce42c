#include "TextTool.h"

#include "DesignUnits.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace pavisto {

const QString TextTool::kName = QStringLiteral("添加文字");

TextTool::TextTool(QPlainTextEdit* textEdit, QObject* parent) : QObject(parent), TextEdit(textEdit) {
    TextEdit->hide();
    TextEdit->clear();
    TextEdit->setFrameShape(QFrame::NoFrame);
    TextEdit->document()->setDocumentMargin(0);
    TextEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextEdit->installEventFilter(this);
    connect(TextEdit, &QPlainTextEdit::textChanged, this, &TextTool::Grow);
}

int TextTool::FontPixels(int points) {
    return std::max(1, int(std::lround(points * 96.0 / 72.0)));
}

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
    if (isOpen()) Grow();
}

bool TextTool::isOpen() const {
    return !TextEdit->isHidden();
}

DrawingTool::Outcome TextTool::release(QPointF, QPointF p, const Style& style, QPainter& working) {
    ApplyStyle(style);
    if (TextEdit->isHidden()) {
        TextEdit->clear();
        TextEdit->setGeometry(int(std::nearbyint(p.x())), int(std::nearbyint(p.y())),
                              twipsToPixels(kOpenWidthTwips), style.fontPoints);
        TextEdit->show();
        TextEdit->raise();
        TextEdit->setFocus();
        // Sized for its first character at once, so the caret shows before anything is typed.
        Grow();
        return {.keepDrawing = true};
    }
    const QString text = TextEdit->toPlainText();
    const QPoint place = TextEdit->pos();
    const QFont font = TextEdit->font();
    TextEdit->hide();
    TextEdit->clear();
    if (text.isEmpty()) return {};

    working.save();
    working.setFont(font);
    working.setPen(style.colour);
    const QFontMetricsF metrics(font);
    double y = place.y();
    for (const QString& line : text.split(u'\n')) {
        working.drawText(QPointF(place.x(), y + metrics.ascent()), line);
        y = std::nearbyint(y + metrics.lineSpacing());
    }
    working.restore();
    return {.pushSnapshot = true};
}

void TextTool::Grow() {
    if (TextEdit->isHidden()) return;
    const QFontMetrics metrics(TextEdit->font());
    const QStringList lines = (TextEdit->toPlainText() + QStringLiteral("天")).split(u'\n');
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int height = int(lines.size()) * metrics.lineSpacing();
    TextEdit->resize(std::max(width, TextEdit->width()), std::max(height, TextEdit->height()));
}

bool TextTool::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TextEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers held =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (enter && held == Qt::NoModifier) {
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

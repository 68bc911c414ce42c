#include "frmConfirm.h"

#include "DesignUnits.h"
#include "LineWrap.h"
#include "shared/Common.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace pavisto {

const QString frmConfirm::kHint = QStringLiteral("请切换到您想要截图的窗口后\r\n再点击“开始截屏”按钮！");

PrintBox::PrintBox(QWidget* parent) : QWidget(parent) {}

void PrintBox::Clear(const QFont& font, const QColor& foreColor) {
    m_font = font;
    m_color = foreColor;
    m_lines.clear();
    update();
}

void PrintBox::Print(const QString& text, QPointF topLeft) {
    m_lines.append({text, topLeft});
    update();
}

void PrintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(m_color);
    const QFontMetricsF metrics(m_font);
    for (const Line& line : m_lines) {
        painter.drawText(QPointF(line.topLeft.x(), line.topLeft.y() + metrics.ascent()), line.text);
    }
}

frmConfirm::frmConfirm(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("截屏提醒"));
    setFont(songFont(9));
    setFixedSize(twipsToPixels(4455), twipsToPixels(1680));

    Picture1 = new PrintBox(this);
    Picture1->setGeometry(twipsRect(240, 240, 4000, 735));
    lblCtip = new QLabel(this);
    lblCtip->setGeometry(Picture1->geometry());
    lblCtip->setVisible(false);
    cmdOK = new QPushButton(QStringLiteral("开始截屏"), this);
    cmdOK->setGeometry(twipsRect(1800, 1200, 1335, 375));
    cmdOK->setDefault(true);
    cmdCancle = new QPushButton(QStringLiteral("取消"), this);
    cmdCancle->setGeometry(twipsRect(3240, 1200, 1095, 375));
    cmdCancle->setAutoDefault(false);
    connect(cmdOK, &QPushButton::clicked, this, &frmConfirm::Start);
    connect(cmdCancle, &QPushButton::clicked, this, &frmConfirm::Cancel);
    // Esc and every other way the dialog rejects itself cancel the run.
    connect(this, &QDialog::rejected, this, &frmConfirm::Cancel);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + area.width() / 2 - width() / 2,
             area.y() + static_cast<int>(area.height() / 2 - height() / 1.5));
    }
    lblCtip->setText(kHint);
    PrintWrapped(kHint, 0.5, QStringLiteral("宋体"), 10, Qt::black);
}

void frmConfirm::PrintWrapped(const QString& text, double lineSpacing, const QString& fontName,
                              double fontSize, const QColor& foreColor) {
    const QFont windowFont = font();
    QFont measuring = windowFont;
    measuring.setPointSizeF(fontSize);
    setFont(measuring);
    const QFontMetrics metrics(measuring);
    const int w = metrics.horizontalAdvance(QStringLiteral("字"));
    const int h = metrics.height();
    const auto width = [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); };

    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const int maxW = Picture1->contentsRect().width() - w;
    QFont printing = songFont(fontSize);
    printing.setFamilies(QStringList{fontName} + printing.families());
    Picture1->Clear(printing, foreColor);
    const qreal printedHeight = QFontMetricsF(printing).height();
    qreal y = 0;
    for (const QString& line : lines) {
        for (const QString& piece : LineWrap::BreakLine(line, maxW, w, width)) {
            Picture1->Print(piece, QPointF(0, y));
            y += printedHeight + h * lineSpacing;
        }
    }
    setFont(windowFont);
}

void frmConfirm::Start() {
    if (m_finished) return;
    m_finished = true;
    showMinimized();
    QCoreApplication::processEvents();
    hide();
    // The prompt must have left the screen before the editor grabs it.
    Delay(300);
    emit startCapture();
    close();
}

void frmConfirm::Cancel() {
    if (m_finished) return;
    m_finished = true;
    emit cancelled();
    close();
}

void frmConfirm::showEvent(QShowEvent* event) {
    // The prompt has a fixed size and only a close button: its window flags say so in the Motif
    // hints, which most window managers follow. Some (openbox) offer minimising to every window
    // but menus, toolbars and splash screens whatever those hints say; as a toolbar window, named
    // ahead of the dialog type, the prompt keeps its title bar and close button and nothing more.
    // The type applies to the native window, which exists only from the first show on.
    setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
    QDialog::showEvent(event);
}

void frmConfirm::closeEvent(QCloseEvent* event) {
    Cancel();
    event->accept();
}

} // namespace pavisto

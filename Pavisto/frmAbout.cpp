/*
 * Builds a frameless, always-on-top about box whose two small pictures are painted at run time and
 * whose labels are placed in twips. A single-shot timer closes it 10 seconds after construction. A
 * mouse release inside the box also closes it, and so does a release on the close picture, which
 * the box catches through an event filter. paintEvent draws a one-pixel frame over the filled
 * background.
 */
#include "frmAbout.h"

#include "DesignUnits.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVersionNumber>

#include <functional>

namespace pavisto {

namespace {

// The frame's colour.
constexpr QRgb kFrameColour = design::HoverBorder;

// A 16 × 16 picture of lines in the frame's colour, `penWidth` wide.
QPixmap SmallPicture(double penWidth, const std::function<void(QPainter&)>& draw) {
    // QPixmap contents start undefined, so the fill to transparent is what keeps the corners
    // outside the drawn lines see-through.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(kFrameColour), penWidth));
    draw(painter);
    return picture;
}

// The program's small picture: a camera-like frame with a lens.
QPixmap ProgramPicture() {
    return SmallPicture(1.5, [](QPainter& painter) {
        painter.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 2, 2);
        painter.drawEllipse(QPointF(8, 8.5), 2.5, 2.5);
        // fillRect paints with the colour as a brush, not the pen, so the bump above the body is
        // solid rather than outlined.
        painter.fillRect(QRectF(5, 1.5, 6, 2), QColor(kFrameColour));
    });
}

// The close button's picture: a cross.
QPixmap ClosePicture() {
    return SmallPicture(2, [](QPainter& painter) {
        painter.drawLine(QPointF(4, 4), QPointF(12, 12));
        painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    });
}

QLabel* TextLabel(QWidget* parent, const QString& text, int leftTwips, int topTwips) {
    auto* label = new QLabel(text, parent);
    // adjustSize sizes the label to its text in the current font, so a later font change needs
    // another adjustSize.
    label->move(twipsToPixels(leftTwips), twipsToPixels(topTwips));
    label->adjustSize();
    return label;
}

} // namespace

frmAbout::frmAbout(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog) {
    setWindowTitle(QStringLiteral("关于截屏"));
    setFont(songFont(9));
    setFixedSize(twipsToPixels(5460), twipsToPixels(2265));
    QPalette colours = palette();
    // The background takes the application palette's highlighted-text colour; it only shows
    // because auto-fill is switched on below.
    colours.setColor(QPalette::Window, QApplication::palette().color(QPalette::HighlightedText));
    setPalette(colours);
    setAutoFillBackground(true);

    picIcon = new QLabel(this);
    picIcon->setPixmap(ProgramPicture());
    picIcon->setGeometry(twipsToPixels(360), twipsToPixels(360), 16, 16);
    BtnClose = new QLabel(this);
    BtnClose->setPixmap(ClosePicture());
    BtnClose->setGeometry(twipsToPixels(5160), twipsToPixels(43), 16, 16);
    BtnClose->setToolTip(QStringLiteral("关闭"));
    BtnClose->setCursor(Qt::PointingHandCursor);

    lblTitle = TextLabel(this, QStringLiteral("感谢您使用 Pavisto 网页截图插件！"), 1050, 240);
    QFont title = font();
    title.setBold(true);
    lblTitle->setFont(title);
    // The bold font is set after TextLabel sized the label, so it is sized again to fit the wider
    // text.
    lblTitle->adjustSize();
    lblVersion = TextLabel(this, VersionText(QCoreApplication::applicationVersion()), 1050, 780);
    lblDescription = TextLabel(this, QStringLiteral("Orvane 网页控件服务的截图程序"), 1050, 1125);
    Label1 = TextLabel(this, QStringLiteral("问题与建议请联系 Orvane 项目组"), 1050, 1440);
    Label2 = TextLabel(this, QStringLiteral("Orvane 项目组 版权所有"), 1050, 1800);
    // QLabel has no click signal; the filter lets eventFilter see the close picture's mouse
    // releases.
    BtnClose->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(10000);
    // The timer is a child of the box, so it goes with the box; after 10000 ms it calls close
    // once.
    connect(Timer1, &QTimer::timeout, this, &QDialog::close);
    Timer1->start();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Moves the box by the difference of the centres: on a 1920 × 1080 screen at the origin
        // with a 364 × 151 box, (959, 539) − (181, 75) puts the top-left at (778, 464).
        move(screen->geometry().center() - rect().center());
    }
    QCoreApplication::processEvents();
    // Only an override cursor already in place is changed: the top one on the stack becomes the
    // arrow, and none is pushed.
    if (QApplication::overrideCursor()) QApplication::changeOverrideCursor(Qt::ArrowCursor);
}

// Parts missing from the text read as 0, so "2.5.1-beta" gives "版本 2.5.1" and an empty version
// gives "版本 0.0.0".
QString frmAbout::VersionText(const QString& version) {
    const QVersionNumber number = QVersionNumber::fromString(version);
    return QStringLiteral("版本 %1.%2.%3")
        .arg(number.majorVersion())
        .arg(number.minorVersion())
        .arg(number.microVersion());
}

void frmAbout::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(kFrameColour));
    // The rectangle is shrunk by one pixel so the right and bottom edges of the one-pixel pen stay
    // inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void frmAbout::mouseReleaseEvent(QMouseEvent* event) {
    // A release that ends outside the box, after a drag out of it, leaves the box open.
    if (rect().contains(event->position().toPoint())) close();
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BtnClose && event->type() == QEvent::MouseButtonRelease) {
        close();
        // Returning true keeps the release from going on to the label.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace pavisto

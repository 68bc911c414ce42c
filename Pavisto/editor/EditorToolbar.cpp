/*
 * Builds the editor's toolbar as a fixed-size widget holding one HotSpot child per ToolbarButton
 * index plus a wider finish area. It paints the rounded hover frames, two separators and the outer
 * border behind those children. Every click, on a button or on the finish area, leaves as
 * commandClicked with the button's index. Pointer moves feed hover(), which asks FramesLit for the
 * lit frames and repaints only when that set changes. The toolbar reads LastButton from the shared
 * ScFrmState and never writes it.
 */
#include "EditorToolbar.h"

#include "DesignUnits.h"
#include "EditorPictures.h"
#include "HotSpot.h"
#include "ProgramCursor.h"

#include <QLabel>
#include <QPainter>

namespace pavisto {

namespace {

// The buttons by index: their design places in twips and their tooltip texts, which name the
// drawing tools (the finish button has none; its label lblFinish carries "完成截图").
struct ButtonDesign {
    int left;
    int frameLeft;
    const char16_t* toolTip;
};
// Entries follow ToolbarButton order, so Buttons[i] describes button i; left places its 16-pixel
// picture and frameLeft its hover frame, both in twips.
constexpr std::array<ButtonDesign, EditorToolbar::ButtonCount> Buttons{{
    {3630, 3600, u""},         // finish
    {3255, 3230, u"退出截屏"}, // exit
    {2790, 2780, u"保存"},     // save
    {2430, 2400, u"重做"},     // redo
    {2070, 2030, u"撤销"},     // undo
    {1590, 1560, u"添加箭头"}, // arrow
    {1230, 1180, u"添加文字"}, // text
    {840, 810, u"添加椭圆"},   // ellipse
    {450, 440, u"添加矩形"},   // rectangle
    {105, 80, u"画刷工具"},    // brush
}};
constexpr int ButtonTop = 75;
constexpr int FrameTop = 45;
constexpr int FrameSide = 300;
constexpr int FinishFrameWidth = 700;

bool isButton(int index) {
    return index >= 0 && index < EditorToolbar::ButtonCount;
}

// Every frame is FrameSide twips square at FrameTop, except the finish frame, which is
// FinishFrameWidth wide so that it takes in the caption beside the button.
QRect frameRect(int index) {
    const bool finish = index == static_cast<int>(ToolbarButton::Finish);
    return twipsRect(Buttons[size_t(index)].frameLeft, FrameTop, finish ? FinishFrameWidth : FrameSide,
                     FrameSide);
}

} // namespace

QString EditorToolbar::ToolTipText(int index) {
    return isButton(index) ? QString::fromUtf16(Buttons[size_t(index)].toolTip) : QString();
}

// At most two bits are set. With lastButton 5 (if IsDrawingTool accepts it) and hovered −1, only
// bit 5 is lit; with hovered 2, bits 2 and 5 are lit.
std::bitset<EditorToolbar::ButtonCount> EditorToolbar::FramesLit(int lastButton, int hovered) {
    std::bitset<ButtonCount> lit;
    if (IsDrawingTool(lastButton)) lit.set(size_t(lastButton));
    if (isButton(hovered)) lit.set(size_t(hovered));
    return lit;
}

EditorToolbar::EditorToolbar(const ScFrmState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setFixedSize(twipsToPixels(4380), twipsToPixels(390));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    for (int i = 0; i < ButtonCount; ++i) {
        const QRect place(twipsToPixels(Buttons[size_t(i)].left), twipsToPixels(ButtonTop), 16, 16);
        // The picture is drawn once here and held by the lambda, which paints the copy at each
        // repaint.
        auto* button = new HotSpot(
            this, place, [picture = ButtonPicture(i)](QPainter& p) { p.drawPixmap(0, 0, picture); });
        button->setToolTip(ToolTipText(i));
        connect(button, &HotSpot::hovered, this, [this, i] { hover(i); });
        connect(button, &HotSpot::clicked, this, [this, i] { emit commandClicked(i); });
        m_btns[size_t(i)] = button;
    }
    m_lblFinishTxt = new QLabel(QStringLiteral("完成"), this);
    m_lblFinishTxt->setFont(songFont(9));
    m_lblFinishTxt->setGeometry(twipsToPixels(3900), twipsToPixels(ButtonTop), twipsToPixels(400), 16);
    m_lblFinishTxt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The finish label covers the finish button and its caption and acts as the button.
    m_lblFinish = new HotSpot(this, twipsRect(3600, 45, 700, 300));
    m_lblFinish->setToolTip(QStringLiteral("完成截图"));
    constexpr int finish = static_cast<int>(ToolbarButton::Finish);
    connect(m_lblFinish, &HotSpot::hovered, this, [this] { hover(finish); });
    connect(m_lblFinish, &HotSpot::clicked, this, [this] { emit commandClicked(finish); });
    // The toolbar stays hidden until the editor places it beside a selection.
    hide();
}

void EditorToolbar::hover(int index) {
    const auto lit = FramesLit(m_state.LastButton, index);
    // Every pointer move over a button arrives here, so the widget repaints only when the set of
    // lit frames changes.
    if (lit == m_lit) return;
    m_lit = lit;
    update();
}

void EditorToolbar::mouseMoveEvent(QMouseEvent*) {
    setProgramCursor(Qt::ArrowCursor);
    // Passing −1 leaves only the last tool's frame lit once the pointer moves from the buttons
    // onto the background.
    hover(-1);
}

void EditorToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(design::PanelBack));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(design::HoverBorder));
    p.setBrush(QColor(design::HoverFill));
    for (int i = 0; i < ButtonCount; ++i) {
        // The half-pixel inset puts the one-pixel antialiased border on whole pixels instead of
        // blurring it over two.
        if (m_lit.test(size_t(i)))
            p.drawRoundedRect(QRectF(frameRect(i)).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(design::SeparatorLine));
    // The separators fall between arrow and undo and between save and exit.
    for (int x : {1940, 3140}) {
        p.drawLine(twipsToPixels(x), twipsToPixels(40), twipsToPixels(x), twipsToPixels(320));
    }
    p.setPen(QColor(design::PanelFrame));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace pavisto

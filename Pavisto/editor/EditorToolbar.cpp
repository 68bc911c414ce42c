#include "EditorToolbar.h"

#include "DesignUnits.h"
#include "EditorPictures.h"
#include "HotSpot.h"
#include "ProgramCursor.h"

#include <QLabel>
#include <QPainter>

namespace pavisto {

namespace {

// Design places in twips, by button index 0..9.
constexpr std::array<int, EditorToolbar::ButtonCount> ButtonLeft{3630, 3255, 2790, 2430, 2070,
                                                                 1590, 1230, 840,  450,  105};
constexpr int ButtonTop = 75;
constexpr std::array<int, EditorToolbar::ButtonCount> FrameLeft{3600, 3230, 2780, 2400, 2030,
                                                                1560, 1180, 810,  440,  80};
constexpr int FrameTop = 45;
constexpr int FrameSide = 300;
constexpr int FinishFrameWidth = 700;

QRect frameRect(int index) {
    return twipsRect(FrameLeft[size_t(index)], FrameTop, index == 0 ? FinishFrameWidth : FrameSide,
                     FrameSide);
}

} // namespace

QString EditorToolbar::ToolTipText(int index) {
    switch (index) {
    case 1:
        return QStringLiteral("退出截屏");
    case 2:
        return QStringLiteral("保存");
    case 3:
        return QStringLiteral("重做");
    case 4:
        return QStringLiteral("撤销");
    case 5:
        return QStringLiteral("添加箭头");
    case 6:
        return QStringLiteral("添加文字");
    case 7:
        return QStringLiteral("添加椭圆");
    case 8:
        return QStringLiteral("添加矩形");
    case 9:
        return QStringLiteral("画刷工具");
    default:
        return {};
    }
}

std::bitset<EditorToolbar::ButtonCount> EditorToolbar::FramesLit(int lastButton, int hovered) {
    std::bitset<ButtonCount> lit;
    if (lastButton >= 5 && lastButton < ButtonCount) lit.set(size_t(lastButton));
    if (hovered >= 0 && hovered < ButtonCount) lit.set(size_t(hovered));
    return lit;
}

EditorToolbar::EditorToolbar(const ScFrmState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setFixedSize(twipsToPixels(4380), twipsToPixels(390));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    for (int i = 0; i < ButtonCount; ++i) {
        const QRect place(twipsToPixels(ButtonLeft[size_t(i)]), twipsToPixels(ButtonTop), 16, 16);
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
    connect(m_lblFinish, &HotSpot::hovered, this, [this] { hover(0); });
    connect(m_lblFinish, &HotSpot::clicked, this, [this] { emit commandClicked(0); });
    hide();
}

void EditorToolbar::hover(int index) {
    const auto lit = FramesLit(m_state.LastButton, index);
    if (lit == m_lit) return;
    m_lit = lit;
    update();
}

void EditorToolbar::mouseMoveEvent(QMouseEvent*) {
    setProgramCursor(Qt::ArrowCursor);
    hover(-1);
}

void EditorToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(design::PanelBack));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(design::HoverBorder));
    p.setBrush(QColor(design::HoverFill));
    for (int i = 0; i < ButtonCount; ++i) {
        if (m_lit.test(size_t(i)))
            p.drawRoundedRect(QRectF(frameRect(i)).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(design::SeparatorLine));
    for (int x : {1940, 3140}) {
        p.drawLine(twipsToPixels(x), twipsToPixels(40), twipsToPixels(x), twipsToPixels(320));
    }
    p.setPen(QColor(design::PanelFrame));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace pavisto

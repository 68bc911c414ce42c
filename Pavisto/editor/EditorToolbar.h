#pragma once
// The capture editor's toolbar PicButtons: ten buttons Btns(0..9) (brush, rectangle, ellipse, text,
// arrow | undo, redo, save | exit, finish), the finish caption with its click area lblFinish, the
// separators Line2 and Line3, the frame Shape5 and the hover frames btn_over(0..9). A drawing
// tool is identified by its button's tooltip text.

#include "ScFrmState.h"
#include "ToolbarButton.h"

#include <QWidget>

#include <array>
#include <bitset>

class QLabel;

namespace pavisto {

class HotSpot;

class EditorToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int ButtonCount = kToolbarButtonCount;

    // Reads LastButton from `state` for its hover frames.
    EditorToolbar(const ScFrmState& state, QWidget* parent);

    // The tooltip text of Btns(index) (a ToolbarButton), the identity of the tool it chooses; empty
    // for the finish button and for indices outside 0..9.
    static QString ToolTipText(int index);

    // The frames btn_over(0..9) lit with the pointer over Btns(hovered), or over the toolbar's own
    // background when `hovered` is −1: the frame of the last drawing tool chosen (LastButton a
    // drawing tool) stays lit, and the one under the pointer lights.
    static std::bitset<ButtonCount> FramesLit(int lastButton, int hovered);

    HotSpot* Btns(int index) const { return m_btns.at(size_t(index)); }
    HotSpot* lblFinish() const { return m_lblFinish; }
    const std::bitset<ButtonCount>& framesLit() const { return m_lit; }

signals:
    // A click on Btns(Index), or on lblFinish as Index 0.
    void commandClicked(int Index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void hover(int index);

    const ScFrmState& m_state;
    std::array<HotSpot*, ButtonCount> m_btns{};
    QLabel* m_lblFinishTxt;
    HotSpot* m_lblFinish;
    std::bitset<ButtonCount> m_lit;
};

} // namespace pavisto

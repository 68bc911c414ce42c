#pragma once
// The capture editor's style panel PicStyle: the colour area PicColor (sixteen swatches Pcolor(0..15)
// and the current colour Pcolor(16)), the pen widths PicDrawW (click areas BtnDW(0..2), dots
// SDrawW(0..2), frames sdw_over(0..2)) and, in the same place, the font size PicFont (icon Image3,
// the face PicCombox with the size text Text1, and the hidden list Combo1). Only one of PicDrawW
// and PicFont shows at a time.

#include "ScFrmState.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <bitset>

class QComboBox;
class QLineEdit;

namespace pavisto {

class HotSpot;

class StylePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int SwatchCount = 16;
    static constexpr int WidthCount = 3;

    // Writes PenWidth of `state` when a width is clicked.
    StylePanel(ScFrmState& state, QWidget* parent);

    // The colour of swatch Pcolor(index), 0..15.
    static QColor SwatchColour(int index);

    // The width frames sdw_over(0..2) lit with the pointer over BtnDW(hovered), or over the
    // background of PicDrawW when `hovered` is −1: the frame of the current width stays lit.
    static std::bitset<WidthCount> WidthFramesLit(int penWidth, int hovered);

    // The current colour, Pcolor(16)'s background.
    QColor currentColour() const { return m_current; }
    // The font size in points that Text1 reads as; a text that is no positive number keeps the
    // last size that was one (11 at start).
    int fontPoints() const;
    // Shows the font-size area (the text tool) or the pen widths (every other tool).
    void showFontArea(bool font);
    bool fontAreaShown() const;

    // Shows Combo1's list when it is closed and closes it when it is open (OpenCombo).
    static void ToggleList(QComboBox* combo);

    QComboBox* Combo1() const { return m_combo1; }
    QLineEdit* Text1() const { return m_text1; }
    HotSpot* Pcolor(int index) const { return m_swatches.at(size_t(index)); }
    HotSpot* BtnDW(int index) const { return m_btnDW.at(size_t(index)); }
    HotSpot* PicCombox() const { return m_picCombox; }
    const std::bitset<SwatchCount>& swatchBorders() const { return m_borders; }
    const std::bitset<WidthCount>& widthFramesLit() const { return m_widthLit; }
    // The face shown: 0 normal, 1 under the pointer, 2 pressed.
    int faceState() const { return m_face; }

signals:
    // A button was pressed on the size face: the editor opens or closes Combo1's list.
    void comboPressed();
    // A size was chosen from the list; Text1 shows it already.
    void fontSizeChosen(int points);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildColours();
    void buildWidths();
    void buildFont();
    void setWidthFrames(const std::bitset<WidthCount>& lit);
    void setFace(int face);

    ScFrmState& m_state;
    QColor m_current;
    std::array<HotSpot*, SwatchCount + 1> m_swatches{};
    std::bitset<SwatchCount> m_borders;
    HotSpot* m_picDrawW = nullptr;
    std::array<HotSpot*, WidthCount> m_btnDW{};
    std::bitset<WidthCount> m_widthLit;
    HotSpot* m_picFont = nullptr;
    HotSpot* m_picCombox = nullptr;
    QLineEdit* m_text1 = nullptr;
    QComboBox* m_combo1 = nullptr;
    int m_face = 0;
    mutable int m_lastPoints = 11;
};

} // namespace pavisto

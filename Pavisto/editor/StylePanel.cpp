/*
 * Builds the capture editor's style panel from HotSpot children: sixteen colour swatches with a
 * larger current-colour swatch, three pen-width buttons, and a font-size area that takes the
 * widths' place. Hovering lights swatch borders and width frames, which are kept in the bitsets
 * m_borders and m_widthLit; each change repaints only the affected HotSpots. A width click writes
 * the shared ScFrmState's PenWidth, and a swatch release sets m_current. The size list Combo1
 * stays hidden: a press on the face emits comboPressed, and a size chosen from the list is copied
 * into Text1 before fontSizeChosen is emitted.
 */
#include "StylePanel.h"

#include "DesignUnits.h"
#include "EditorPictures.h"
#include "HotSpot.h"
#include "NumberText.h"
#include "support/Common.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>

namespace pavisto {

namespace {

// Indexed by swatch number: entries 0 to 7 fill the top row and entries 8 to 15 fill the row
// below.
constexpr std::array<ColorRef, StylePanel::SwatchCount> SwatchValues{
    0x00000000, 0x00808080, 0x000000C0, 0x0000C0C0, 0x00008000, 0x00800000, 0x00800080, 0x00808000,
    0x00FFFFFF, 0x00C0C0C0, 0x000000FF, 0x0000FFFF, 0x0000FF00, 0x00FF0000, 0x00FF00FF, 0x00FFFF00};
constexpr ColorRef StartColour = 0x000000FF;
// Dot diameter in pixels for width button i, which stands for the pen width i * 2 + 3.
constexpr std::array<int, StylePanel::WidthCount> DotDiameter{4, 6, 10};
// The largest font size taken from Text1; larger texts keep the last size.
constexpr double MaxPoints = 400;

// The painter is saved and restored so the antialiasing and brush do not leak into the caller's
// loop; the half-pixel inset keeps the one-pixel pen inside `area`.
void paintFrame(QPainter& p, const QRect& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(design::HoverBorder));
    p.setBrush(QColor(design::HoverFill));
    p.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.restore();
}

} // namespace

// at() throws for any index outside 0..15, including 16, the current-colour slot, which has no
// entry here.
QColor StylePanel::SwatchColour(int index) {
    return ToQColor(SwatchValues.at(size_t(index)));
}

std::bitset<StylePanel::WidthCount> StylePanel::WidthFramesLit(int penWidth, int hovered) {
    std::bitset<WidthCount> lit;
    // Maps the pen width to a button index: 3 gives 0, 5 gives 1 and 7 gives 2, while 9 gives 3
    // and lights nothing.
    const int current = (penWidth - 3) / 2;
    if (current >= 0 && current < WidthCount) lit.set(size_t(current));
    // When hovered and current are the same index, only one frame is lit; -1 adds nothing.
    if (hovered >= 0 && hovered < WidthCount) lit.set(size_t(hovered));
    return lit;
}

StylePanel::StylePanel(ScFrmState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_current(ToQColor(StartColour)) {
    setFixedSize(twipsToPixels(3620), twipsToPixels(560));
    // Safe to claim because paintEvent fills the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    buildColours();
    buildWidths();
    buildFont();
    // The pen widths show first, and the panel stays hidden until its owner shows it.
    showFontArea(false);
    hide();
}

void StylePanel::buildColours() {
    auto* picColor = new QWidget(this);
    picColor->move(twipsToPixels(1180), twipsToPixels(60));
    // The loop runs SwatchCount + 1 times; the extra index 16 is the large current-colour swatch
    // at the left, e.g. i = 9 lands at x 720, y 220 twips.
    for (int i = 0; i <= SwatchCount; ++i) {
        const QRect place = i == SwatchCount ? twipsRect(20, 0, 420, 420)
                            : i < 8          ? twipsRect(480 + 240 * i, 0, 200, 200)
                                             : twipsRect(480 + 240 * (i - 8), 220, 200, 200);
        // The lambda reads m_current at paint time, so calling update() is enough to show a new
        // colour.
        auto* swatch = new HotSpot(picColor, place, [this, i](QPainter& p) {
            const QRect area = p.window();
            p.fillRect(area, i == SwatchCount ? m_current : SwatchColour(i));
            if (i < SwatchCount && m_borders.test(size_t(i))) {
                p.setPen(Qt::black);
                p.drawRect(area.adjusted(0, 0, -1, -1));
            }
        });
        connect(swatch, &HotSpot::hovered, this, [this, i] {
            // A swatch keeps its border once lit; only the current colour clears them all.
            const auto borders = i == SwatchCount ? std::bitset<SwatchCount>()
                                                  : m_borders | std::bitset<SwatchCount>().set(size_t(i));
            // Skips the repaint of all sixteen swatches when nothing new was lit.
            if (borders == m_borders) return;
            m_borders = borders;
            for (int s = 0; s < SwatchCount; ++s)
                m_swatches[size_t(s)]->update();
        });
        connect(swatch, &HotSpot::released, this, [this, i] {
            // Releasing on the current-colour swatch keeps m_current; only slot 16 repaints
            // because the borders are unchanged.
            m_current = i == SwatchCount ? m_current : SwatchColour(i);
            m_swatches[SwatchCount]->update();
        });
        m_swatches[size_t(i)] = swatch;
    }
    picColor->adjustSize();
}

void StylePanel::buildWidths() {
    m_picDrawW = new HotSpot(this, twipsRect(75, 120, 1095, 375), [this](QPainter& p) {
        for (int i = 0; i < WidthCount; ++i) {
            // The buttons are children of m_picDrawW, so their geometry is already in this
            // painter's coordinates.
            if (m_widthLit.test(size_t(i))) paintFrame(p, m_btnDW[size_t(i)]->geometry());
        }
    });
    // Hovering the background between buttons leaves only the current width framed.
    connect(m_picDrawW, &HotSpot::hovered, this,
            [this] { setWidthFrames(WidthFramesLit(m_state.PenWidth, -1)); });
    const int areaHeight = m_picDrawW->height();
    for (int i = 0; i < WidthCount; ++i) {
        const int side = twipsToPixels(300);
        // Each button is 300 twips square and centred vertically in the strip.
        const QRect place(twipsToPixels(std::array{15, 360, 720}[size_t(i)]), (areaHeight - side) / 2, side,
                          side);
        auto* button = new HotSpot(m_picDrawW, place, [i, side](QPainter& p) {
            const int d = DotDiameter[size_t(i)];
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF((side - d) / 2.0, (side - d) / 2.0, d, d));
        });
        connect(button, &HotSpot::hovered, this,
                [this, i] { setWidthFrames(WidthFramesLit(m_state.PenWidth, i)); });
        connect(button, &HotSpot::clicked, this, [this, i] {
            // Gives 3, 5 or 7 for buttons 0, 1 and 2, which WidthFramesLit maps back to the same
            // index.
            m_state.PenWidth = i * 2 + 3;
            setWidthFrames(std::bitset<WidthCount>().set(size_t(i)));
        });
        m_btnDW[size_t(i)] = button;
    }
    // Lights the first frame at start without reading m_state.
    setWidthFrames(std::bitset<WidthCount>().set(0));
}

void StylePanel::buildFont() {
    m_picFont = new HotSpot(this, twipsRect(120, 120, 1095, 375));
    // Leaving the face for the area's background returns the face to normal.
    connect(m_picFont, &HotSpot::hovered, this, [this] { setFace(0); });
    auto* image3 = new HotSpot(m_picFont, QRect(QPoint(0, twipsToPixels(30)), QSize(16, 16)),
                               [picture = FontSizePicture()](QPainter& p) { p.drawPixmap(0, 0, picture); });
    // Mouse events pass through the icon, so hovering it still counts as hovering m_picFont.
    image3->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_combo1 = new QComboBox(m_picFont);
    m_combo1->setGeometry(twipsToPixels(320), twipsToPixels(20), twipsToPixels(735), 22);
    m_combo1->addItems({QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10"),
                        QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("14"),
                        QStringLiteral("18"), QStringLiteral("20")});
    // Matches Text1's start text and m_lastPoints' start value of 11.
    m_combo1->setCurrentText(QStringLiteral("11"));
    // The list drops below the face, as a drop-down list does; the toolkit's default puts the
    // current size over the face instead.
    m_combo1->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    // The list opens on a press on the face: the release of that press must leave it open.
    m_combo1->view()->parentWidget()->installEventFilter(this);
    m_combo1->hide();
    connect(m_combo1, &QComboBox::activated, this, [this](int) {
        // Text1 is written before the emit, so fontPoints() reads the chosen size.
        m_text1->setText(m_combo1->currentText());
        emit fontSizeChosen(fontPoints());
    });

    m_picCombox = new HotSpot(m_picFont, QRect(QPoint(twipsToPixels(320), 0), QSize(50, 22)),
                              [this](QPainter& p) { p.drawPixmap(0, 0, SizeFacePicture(m_face)); });
    connect(m_picCombox, &HotSpot::hovered, this, [this] { setFace(1); });
    // Shows the pressed face before the editor reacts by opening or closing the list.
    connect(m_picCombox, &HotSpot::pressed, this, [this] {
        setFace(2);
        emit comboPressed();
    });
    m_text1 = new QLineEdit(QStringLiteral("11"), m_picCombox);
    m_text1->setGeometry(twipsRect(60, 60, 340, 200));
    m_text1->setFrame(false);
    m_text1->setFont(songFont(8));
    m_text1->setTextMargins(0, 0, 0, 0);
    // The transparent background lets the face pixmap show behind the text.
    m_text1->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; padding: 0; }"));
}

bool StylePanel::eventFilter(QObject* watched, QEvent* event) {
    // The list's frame receives a release only where no size lies under the pointer; a release
    // never closes the list there: a size chosen or a press elsewhere does.
    if (event->type() == QEvent::MouseButtonRelease && watched == m_combo1->view()->parentWidget())
        return true;
    // All other events take the normal path.
    return QWidget::eventFilter(watched, event);
}

void StylePanel::setWidthFrames(const std::bitset<WidthCount>& lit) {
    // Avoids repainting the whole width strip when the set of lit frames has not changed.
    if (lit == m_widthLit) return;
    m_widthLit = lit;
    m_picDrawW->update();
}

void StylePanel::setFace(int face) {
    if (face == m_face) return;
    m_face = face;
    m_picCombox->update();
}

int StylePanel::fontPoints() const {
    const auto number = NumberText::read(m_text1->text());
    if (number && *number > 0 && *number <= MaxPoints)
        m_lastPoints = std::max(1, NumberText::toLong(*number).value_or(1));
    return m_lastPoints;
}

void StylePanel::showFontArea(bool font) {
    m_picFont->setVisible(font);
    m_picDrawW->setVisible(!font);
}

bool StylePanel::fontAreaShown() const {
    // isHidden() is used rather than isVisible(), so the answer stays right while the panel itself
    // is hidden.
    return !m_picFont->isHidden();
}

void StylePanel::ToggleList(QComboBox* combo) {
    if (!combo) return;
    // Decides by the list's own visibility; a null combo does nothing.
    if (combo->view()->isVisible()) {
        combo->hidePopup();
    } else {
        combo->showPopup();
    }
}

void StylePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(design::PanelBack));
    p.setPen(QColor(design::PanelFrame));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace pavisto

// The toolbar, the style panel and the history on a real editor window, and how the window ends.
#include "EditorFixture.h"

#include "EditorToolbar.h"
#include "HotSpot.h"
#include "ResizeHandle.h"
#include "SelectionController.h"
#include "SelectionView.h"
#include "StylePanel.h"
#include "tools/TextTool.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <set>

using namespace pavisto;
using namespace editortest;

namespace {

// A drawing tool that stamps a 10 × 10 square of the current colour where the button goes up.
class StampTool : public DrawingTool {
public:
    // A move paints nothing and keeps the start, so only the release leaves a mark.
    QPointF move(QPointF start, QPointF, const Style&, QPainter&) override { return start; }
    // A release at (200, 200) fills pixels 195 to 204 on both axes and asks for a snapshot with
    // Drawing ending, so every click adds one history entry.
    Outcome release(QPointF, QPointF p, const Style& style, QPainter& working) override {
        working.fillRect(QRectF(p.x() - 5, p.y() - 5, 10, 10), style.colour);
        return {true, false};
    }
};

// StampTool is registered under this name, and button 8 chooses it, so clicks in the selection
// leave red squares whose pixels the tests read back.
const QString Rectangle = QStringLiteral("添加矩形");

} // namespace

class ToolbarWindowTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        editor->RegisterTool(Rectangle, std::make_unique<StampTool>());
    }
    void clickButton(int index) { click(centreOf(editor->PicButtons()->Btns(index))); }
};

TEST_F(ToolbarWindowTest, ToolButtonsChooseToggleAndPlaceThePanel) {
    // Drags out the selection the toolbar is shown for; most tests here start the same way.
    drag({100, 100}, {300, 250});
    struct Step {
        int button;
        bool panel;
        QString tool;
        bool fontArea;
    };
    // Each row gives the button clicked, whether the panel shows and a tool is active afterwards,
    // the tool name expected and whether the font area shows. Buttons 8, 6, 5, 9 and 7 choose the
    // rectangle name, text, arrow, brush and ellipse.
    const Step steps[] = {
        {8, true, "添加矩形", false},
        {6, true, "添加文字", true},  // another tool: the panel stays, its left
                                      // area swaps
        {6, false, "添加文字", true}, // the chosen tool again: drawing off
        {6, true, "添加文字", true},
        {5, true, "添加箭头", false},
        {9, true, "画刷工具", false},
        {7, true, "添加椭圆", false},
    };
    for (const Step& s : steps) {
        clickButton(s.button);
        EXPECT_EQ(editor->PicStyle()->isVisible(), s.panel) << "button " << s.button;
        EXPECT_EQ(editor->State().ToolActive, s.panel) << "button " << s.button;
        EXPECT_EQ(editor->State().ToolName, s.tool);
        EXPECT_EQ(editor->PicStyle()->fontAreaShown(), s.fontArea) << "button " << s.button;
        // LastButton follows every click, including the one that turns drawing off.
        EXPECT_EQ(editor->State().LastButton, s.button);
    }
}

TEST_F(ToolbarWindowTest, ThePanelSitsThreePixelsBelowTheToolbarOrAboveIt) {
    struct Case {
        QPoint from, to;
        QPoint toolbar, panel;
    };
    // In case one the selection ends at y 250, so the toolbar sits at 254 and the panel at 254 +
    // 26 + 3 = 283. In case two the panel would reach 744 + 26 + 3 + 37 = 810, past 800, so it
    // goes above at 744 − 3 − 37 = 704.
    const Case cases[] = {
        {{100, 100}, {300, 250}, {8, 254}, {8, 283}},
        {{100, 700}, {300, 740}, {8, 744}, {8, 704}}, // 744 + 26 + 3 + 37 > 800
    };
    for (const Case& c : cases) {
        // A fresh editor for each case keeps the earlier selection from carrying over.
        openEditor();
        drag(c.from, c.to);
        clickButton(8);
        EXPECT_EQ(editor->PicButtons()->pos(), c.toolbar);
        EXPECT_EQ(editor->PicStyle()->pos(), c.panel);
        EXPECT_EQ(editor->PicStyle()->size(), QSize(241, 37));
    }
}

TEST_F(ToolbarWindowTest, AHandlePressHidesToolbarAndPanelButKeepsTheTool) {
    drag({100, 100}, {300, 250});
    clickButton(8);
    const QPoint handle = centreOf(editor->Image1(6));
    press(handle);
    EXPECT_TRUE(editor->PicButtons()->isHidden());
    EXPECT_TRUE(editor->PicStyle()->isHidden());
    // The press resets LastButton to 0 while ToolActive stays true.
    EXPECT_EQ(editor->State().LastButton, 0);
    EXPECT_TRUE(editor->State().ToolActive);
    moveTo({350, 300});
    release({350, 300});
    EXPECT_TRUE(editor->PicButtons()->isVisible());
    // After the resize the toolbar returns, but the panel stays hidden until a tool button is
    // clicked.
    EXPECT_TRUE(editor->PicStyle()->isHidden());
    // Drawing still stamps with the chosen tool.
    click({200, 200});
    // Position 1 is the state right after the selection; the stamp makes it 2.
    EXPECT_EQ(editor->History().HistoryPos(), 2);
    // Because LastButton was reset, clicking button 8 again shows the panel instead of turning
    // drawing off as in the first test.
    clickButton(8);
    EXPECT_TRUE(editor->PicStyle()->isVisible());
    EXPECT_TRUE(editor->State().ToolActive);
}

TEST_F(ToolbarWindowTest, UndoAndRedoWalkTheDrawings) {
    struct Step {
        const char* op; // "stamp N" at the place of stamp N, "undo", "redo"
        int pos;
        std::set<int> visible; // the stamps the picture shows
    };
    // Index 0 is unused, so stamp N sits at places[N].
    const QPoint places[] = {{}, {150, 150}, {200, 200}, {250, 160}};
    // Each row gives the action, the HistoryPos expected after it and the stamps still red. A
    // stamp after an undo discards the undone entry, so stamp 2 never comes back and the position
    // never passes 3.
    const Step steps[] = {
        {"stamp 1", 2, {1}}, {"stamp 2", 3, {1, 2}}, {"redo", 3, {1, 2}}, // redo at the newest entry
        {"undo", 2, {1}},    {"stamp 3", 3, {1, 3}}, {"redo", 3, {1, 3}}, // the undone stamp is gone
        {"undo", 2, {1}},    {"redo", 3, {1, 3}},
    };
    drag({100, 100}, {300, 250});
    clickButton(8);
    for (const Step& s : steps) {
        const std::string op = s.op;
        if (op.starts_with("stamp")) {
            // op.back() − '0' turns the digit ending "stamp N" into N.
            click(places[op.back() - '0']);
        } else {
            // Button 4 undoes and button 3 redoes.
            clickButton(op == "undo" ? 4 : 3);
        }
        EXPECT_EQ(editor->History().HistoryPos(), s.pos) << s.op;
        for (int stamp = 1; stamp <= 3; ++stamp) {
            const QPoint at = places[stamp];
            // A stamp still present is pure red, the panel's starting colour. A removed one leaves
            // the fixture's PatternColour at that pixel.
            const QRgb expected = s.visible.contains(stamp) ? qRgb(255, 0, 0) : PatternColour(at.x(), at.y());
            EXPECT_EQ(editor->Picture()->working().pixel(at), expected) << s.op << ": stamp " << stamp;
        }
    }
    EXPECT_TRUE(editor->Selection().selectionVisible()) << "undo and redo leave the selection";
}

TEST_F(ToolbarWindowTest, UndoAtTheStartGoesBackToNoSelection) {
    drag({100, 100}, {300, 250});
    clickButton(8);
    // Undo at position 1, the earliest entry, drops the selection itself.
    clickButton(4);
    EXPECT_EQ(editor->State().Mode, SelMode::Draw);
    EXPECT_FALSE(editor->Selection().selectionVisible());
    EXPECT_FALSE(editor->State().ToolActive);
    EXPECT_EQ(editor->State().ToolName, Rectangle) << "the tool's name stays";
    for (const QWidget* part :
         {static_cast<const QWidget*>(editor->PicButtons()), static_cast<const QWidget*>(editor->PicStyle()),
          static_cast<const QWidget*>(editor->LblPos()), static_cast<const QWidget*>(editor->View()),
          static_cast<const QWidget*>(editor->Image1(0))}) {
        EXPECT_TRUE(part->isHidden()) << part->metaObject()->className();
    }
    EXPECT_EQ(editor->History().HistoryPos(), 1);
    // The toolbar is hidden now, so redo is called directly; with nothing after position 1 it
    // changes nothing.
    editor->ToolbarCommand(3);
    EXPECT_EQ(editor->History().HistoryPos(), 1);
    // The next press starts a new selection.
    drag({400, 400}, {500, 450});
    // SelRect holds x, y, width and height, so the drag from (400, 400) to (500, 450) gives 100 ×
    // 50.
    EXPECT_EQ(editor->Selection().selection(), (SelRect{400, 400, 100, 50}));
}

TEST_F(ToolbarWindowTest, ReselectionFromTheMenuDropsTheDrawings) {
    drag({100, 100}, {300, 250});
    clickButton(8);
    click({150, 150});
    click({200, 200});
    // Menu command 9 drops the selection, cuts History to one entry and restores the picture under
    // both stamps.
    editor->SCM_EM_Click(9);
    EXPECT_FALSE(editor->Selection().selectionVisible());
    EXPECT_EQ(editor->History().Count(), 1);
    EXPECT_EQ(editor->Picture()->working().pixel(150, 150), PatternColour(150, 150));
}

TEST_F(ToolbarWindowTest, TheRunEndsWithItsResultCode) {
    struct Case {
        const char* what;
        std::function<void()> act;
        int code;
    };
    // Esc, the exit button and a system close report 0; the finish button, its caption and a
    // double-click inside the selection report 1.
    const Case cases[] = {
        {"Esc", [this] { QTest::keyClick(editor.get(), Qt::Key_Escape); }, 0},
        {"Esc in the text box",
         [this] {
             // The text box is shown and focused so that Esc reaches it rather than the window.
             editor->TextEdit()->show();
             editor->TextEdit()->setFocus();
             QTest::keyClick(editor->TextEdit(), Qt::Key_Escape);
         },
         0},
        {"exit button", [this] { clickButton(1); }, 0},
        {"finish button", [this] { clickButton(0); }, 1},
        {"finish caption",
         [this] { click(editor->PicButtons()->lblFinish()->mapTo(editor.get(), QPoint(40, 10))); }, 1},
        {"double-click inside the selection",
         [this] { QTest::mouseDClick(window(), Qt::LeftButton, {}, QPoint(200, 200)); }, 1},
        {"closed by the system", [this] { editor->close(); }, 0},
    };
    for (const Case& c : cases) {
        openEditor();
        drag({100, 100}, {300, 250});
        ASSERT_EQ(reportedCode(), -1) << c.what;
        // The spy is made after the drag, so it counts only the unload the action causes.
        QSignalSpy unloaded(start.get(), &PavistoSvc::unloaded);
        c.act();
        EXPECT_EQ(reportedCode(), c.code) << c.what;
        EXPECT_EQ(unloaded.count(), 1) << c.what;
        EXPECT_TRUE(editor->isHidden()) << c.what;
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.what << ": the cursor is back to normal";
        pavisto::WriteIni(QStringLiteral("SCSTATS"), QStringLiteral("STAT"), QStringLiteral("0"));
    }
}

TEST_F(ToolbarWindowTest, TheOverlayIs88PartsOfThePictureAndTheLabelTheInverseMask) {
    struct Case {
        pavisto::ColorRef mask; // 0x00BBGGRR
        QRgb labelColour;
    };
    // The label colour is 255 minus each mask channel: 0x00804020 holds red 0x20, green 0x40 and
    // blue 0x80, giving (223, 191, 127).
    const Case cases[] = {{0x00000000, qRgb(255, 255, 255)},
                          {0x000000FF, qRgb(0, 255, 255)},
                          {0x00804020, qRgb(223, 191, 127)}};
    for (const Case& c : cases) {
        // The mask is set before openEditor so that the editor opened next uses it.
        pavisto::Program().MaskColor = c.mask;
        openEditor();
        // Splits the mask into red, green and blue, following the 0x00BBGGRR layout.
        const int m[3] = {int(c.mask & 0xFF), int(c.mask >> 8 & 0xFF), int(c.mask >> 16 & 0xFF)};
        for (const QPoint at : {QPoint(10, 10), QPoint(350, 150), QPoint(790, 790)}) {
            const QRgb s = PatternColour(at.x(), at.y());
            // Each channel is 88/255 picture plus 167/255 mask, with +127 rounding to nearest. A
            // picture channel of 0 under a mask of 255 gives (167·255 + 127)/255 = 167.
            const QRgb expected =
                qRgb((88 * qRed(s) + 167 * m[0] + 127) / 255, (88 * qGreen(s) + 167 * m[1] + 127) / 255,
                     (88 * qBlue(s) + 167 * m[2] + 127) / 255);
            EXPECT_EQ(editor->Overlay().pixel(at), expected) << std::hex << c.mask;
            // grab() checks that the painted window shows the same blend as the Overlay image.
            EXPECT_EQ(editor->grab().toImage().pixel(at), expected) << "painted, mask " << std::hex << c.mask;
        }
        EXPECT_EQ(editor->LblPos()->palette().color(QPalette::WindowText).rgb(), c.labelColour);
    }
}

TEST_F(ToolbarWindowTest, StylePanelPicksColourWidthAndFontSize) {
    drag({100, 100}, {300, 250});
    clickButton(8);
    StylePanel* panel = editor->PicStyle();
    auto at = [&](const QWidget* part) { return centreOf(part); };
    // The panel starts on red.
    EXPECT_EQ(panel->currentColour(), QColor(255, 0, 0));
    // Any button released on a swatch chooses it; the current colour itself changes nothing.
    click(at(panel->Pcolor(4)), Qt::RightButton);
    EXPECT_EQ(panel->currentColour(), QColor(0, 128, 0));
    click(at(panel->Pcolor(16)));
    EXPECT_EQ(panel->currentColour(), QColor(0, 128, 0));
    click(at(panel->Pcolor(13)));
    EXPECT_EQ(panel->currentColour(), QColor(0, 0, 255));
    // Borders light under the pointer and stay until the pointer crosses the current colour.
    moveTo(at(panel->Pcolor(2)));
    moveTo(at(panel->Pcolor(9)));
    // Swatch 13, the current blue, stays lit together with the two swatches hovered.
    EXPECT_EQ(panel->swatchBorders(), std::bitset<16>().set(2).set(9).set(13));
    moveTo(at(panel->Pcolor(16)));
    // Crossing swatch 16 clears every border, the current colour's included.
    EXPECT_TRUE(panel->swatchBorders().none());

    click(at(panel->BtnDW(2)));
    // The three width buttons give 3, 5 and 7 pixels, so index 2 is 7.
    EXPECT_EQ(editor->State().PenWidth, 7);
    EXPECT_EQ(panel->widthFramesLit(), std::bitset<3>().set(2));
    click({200, 200});
    EXPECT_EQ(editor->Picture()->working().pixel(200, 200), qRgb(0, 0, 255))
        << "tools draw in the current colour";

    // Button 6 chooses the text tool, whose panel shows the font area.
    clickButton(6);
    // The face's drop-down part, beside the size text.
    const QPoint face = panel->PicCombox()->mapTo(editor.get(), QPoint(43, 11));
    press(face);
    EXPECT_EQ(panel->faceState(), 2);
    EXPECT_TRUE(panel->Combo1()->view()->isVisible());
    release(face);
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to reach the
    // panel's handler.
    panel->Combo1()->setCurrentIndex(7);
    emit panel->Combo1()->activated(7);
    EXPECT_EQ(panel->Text1()->text(), QStringLiteral("18"));
    EXPECT_EQ(panel->fontPoints(), 18);
    // The text box takes the size (the text tool prints in the box's font).
    EXPECT_EQ(editor->TextEdit()->font().pixelSize(), pavisto::TextTool::FontPixels(18));
    panel->Text1()->setText(QStringLiteral("big"));
    EXPECT_EQ(panel->fontPoints(), 18) << "a text that is no number keeps the last size";
}

TEST_F(ToolbarWindowTest, FontSizeListDropsBelowItsFaceAndStaysOpenUntilASizeIsChosen) {
    drag({100, 100}, {300, 250});
    clickButton(6);
    StylePanel* panel = editor->PicStyle();
    QAbstractItemView* list = panel->Combo1()->view();
    const QPoint face = panel->PicCombox()->mapTo(editor.get(), QPoint(43, 11));
    // The global y of the face's bottom edge, which the list's first row must not rise above.
    const int faceBottom = panel->PicCombox()->mapToGlobal(QPoint(0, panel->PicCombox()->height())).y();

    // A press held longer than a double-click: the fault shows only once that much time has passed.
    press(face);
    ASSERT_TRUE(list->isVisible());
    // Keeps the event loop running past the double-click interval before the release.
    serveEvents(QApplication::doubleClickInterval() + 200);
    release(face);
    ASSERT_TRUE(list->isVisible()) << "the release of the opening press closed the list";
    const QModelIndex first = list->model()->index(0, 0);
    EXPECT_GE(list->viewport()->mapToGlobal(list->visualRect(first).topLeft()).y(), faceBottom)
        << "the first size lies over the face";
    // The list is only open and nothing is chosen yet, so the size is still the starting 11.
    EXPECT_EQ(panel->Text1()->text(), QStringLiteral("11"));

    // A size chosen closes the list.
    const QRect row = list->visualRect(list->model()->index(7, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    // The list may close only after further events are processed, so the test polls for it.
    EXPECT_TRUE(waitUntil([&] { return !list->isVisible(); }));
    EXPECT_EQ(panel->Text1()->text(), QStringLiteral("18"));

    // A press elsewhere closes it too, and keeps the size.
    press(face);
    release(face);
    ASSERT_TRUE(list->isVisible());
    // A click at (600, 600), away from the panel, closes the open list.
    click({600, 600});
    EXPECT_TRUE(waitUntil([&] { return !list->isVisible(); }));
    EXPECT_EQ(panel->Text1()->text(), QStringLiteral("18"));
}

TEST_F(ToolbarWindowTest, OpenComboTogglesTheList) {
    QComboBox* combo = editor->PicStyle()->Combo1();
    // Each call flips the list: open, closed, then open again.
    for (bool open : {true, false, true}) {
        editor->OpenCombo(combo);
        EXPECT_EQ(combo->view()->isVisible(), open);
    }
    // Closes the list the third call left open.
    combo->hidePopup();
}

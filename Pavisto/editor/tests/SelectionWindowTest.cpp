// The selection gestures on a real editor window: drawing, resizing with every handle, moving
// against each screen edge, the toolbar's place, and what a press on the dimmed screen leaves.
#include "EditorFixture.h"

#include "EditorToolbar.h"
#include "ResizeHandle.h"
#include "SelRectPrinter.h"
#include "SelectionController.h"
#include "SelectionView.h"

#include <QLabel>

using namespace pavisto;
using namespace editortest;

namespace {

// Mirrors ViewRect for whole-number selections: one pixel in on each side, two pixels smaller,
// floored at zero. {100, 100, 200, 150} gives (101, 101, 198, 148).
QRect viewOf(const SelRect& s) {
    return {int(s.Left) + 1, int(s.Top) + 1, std::max(0, int(s.Width) - 2), std::max(0, int(s.Height) - 2)};
}

} // namespace

class SelectionWindowTest : public EditorFixture {};

// The screen is 800 × 800; the toolbar 292 × 26, the size label 17 pixels high.
TEST_F(SelectionWindowTest, DragDrawsTheSelectionWithLabelViewAndToolbar) {
    struct Case {
        QPoint from, to;
        SelRect sel;
        QString label;
        QPoint toolbar;
    };
    // In the third case, bottom 780 leaves no room below, so the toolbar goes above: top 700 − 26
    // − 4 = 670, left 700 − 292 = 408. In the fourth, 20 − 30 is negative, so the top becomes 0.
    // In the fifth, 50 − 292 is negative, so the left becomes 0, and the top is 340 + 4.
    const Case cases[] = {
        {{100, 100}, {300, 250}, {100, 100, 200, 150}, "200 X 150", {8, 254}},
        {{300, 250}, {100, 100}, {100, 100, 200, 150}, "200 X 150", {8, 254}},
        {{700, 700}, {500, 780}, {500, 700, 200, 80}, "200 X 80", {408, 670}}, // above: no room below
        {{400, 20}, {600, 790}, {400, 20, 200, 770}, "200 X 770", {308, 0}},   // above the screen: top 0
        {{50, 300}, {10, 340}, {10, 300, 40, 40}, "40 X 40", {0, 344}},        // left of the screen: left 0
    };
    for (const Case& c : cases) {
        // A fresh editor per case, so no earlier selection or mode carries over.
        openEditor();
        drag(c.from, c.to);
        const SelectionController& selection = editor->Selection();
        EXPECT_EQ(selection.selection(), c.sel) << c.from.x() << "," << c.from.y();
        EXPECT_TRUE(selection.selectionVisible());
        EXPECT_EQ(editor->State().Mode, SelMode::Move);
        EXPECT_EQ(editor->LblPos()->text(), c.label);
        EXPECT_EQ(editor->LblPos()->pos(), QPoint(int(c.sel.Left) + 2, int(c.sel.Top) - 17));
        EXPECT_TRUE(editor->LblPos()->isVisible());
        EXPECT_EQ(editor->View()->geometry(), viewOf(c.sel));
        EXPECT_TRUE(editor->PicButtons()->isVisible());
        EXPECT_EQ(editor->PicButtons()->pos(), c.toolbar);
        // The top-left handle sits 3 pixels up and left of the selection, so its last pixel lands
        // on the outline's corner.
        EXPECT_EQ(editor->Image1(0)->pos(), QPoint(int(c.sel.Left) - 3, int(c.sel.Top) - 3));
    }
}

// A grab of the whole window after drawing (100, 100)–(300, 250). The view 101…298 × 101…248 shows
// the pattern untouched. The outline at x 100 and 299 and the handles are drawn solid. Everything
// else is the pattern under the mask.
TEST_F(SelectionWindowTest, WhatTheUserSeesIsDimmedOutsideAndClearInside) {
    drag({100, 100}, {300, 250});
    const QImage shown = editor->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb blue = qRgb(0, 122, 236);
    // Integer rounding of 88/255 of each channel. For example, 200 gives (17600 + 127) / 255 = 69.
    auto dimmed = [](QRgb c) { // a black mask: 88/255 of the picture
        return qRgb((88 * qRed(c) + 127) / 255, (88 * qGreen(c) + 127) / 255, (88 * qBlue(c) + 127) / 255);
    };
    struct Point {
        QPoint at;
        QRgb expected;
        const char* what;
    };
    const Point points[] = {
        {{150, 150}, PatternColour(150, 150), "inside the view"},
        {{101, 248}, PatternColour(101, 248), "the view's bottom-left pixel"},
        {{100, 175}, blue, "left edge of the outline"},
        {{299, 175}, blue, "right edge of the outline"},
        {{200, 249}, blue, "bottom edge of the outline"},
        {{98, 98}, blue, "top-left handle"},
        {{301, 150}, dimmed(PatternColour(301, 150)), "just outside the outline"},
        {{50, 50}, dimmed(PatternColour(50, 50)), "the dimmed screen"},
    };
    for (const Point& p : points)
        EXPECT_EQ(shown.pixel(p.at), p.expected) << p.what;
}

// Each case presses the handle's centre, drags to `to` and releases. The selection, view and label
// follow live while moving. After release, the toolbar comes back right-aligned to the new right
// edge, for example 302 for handle 0. The label separator during a resize is "x", unlike the " X "
// after a draw or move.
TEST_F(SelectionWindowTest, EveryHandleResizesTheSelectionAndTheViewFollows) {
    struct Case {
        int handle;
        QPoint to;
        SelRect sel;
        QString label;
    };
    // The selection was drawn from (100, 100) to (300, 250).
    const Case cases[] = {
        {0, {50, 60}, {52, 62, 250, 190}, "250x190"},     {1, {200, 80}, {100, 82, 200, 170}, "200x170"},
        {2, {320, 80}, {100, 82, 222, 170}, "222x170"},   {3, {60, 175}, {62, 100, 240, 150}, "240x150"},
        {4, {60, 280}, {62, 100, 240, 180}, "240x180"},   {5, {200, 280}, {100, 100, 200, 180}, "200x180"},
        {6, {330, 290}, {100, 100, 230, 190}, "230x190"}, {7, {330, 175}, {100, 100, 230, 150}, "230x150"},
    };
    for (const Case& c : cases) {
        openEditor();
        drag({100, 100}, {300, 250});
        // The handle's centre, mapped into window coordinates so that Qt routes the press to the
        // handle.
        press(centreOf(editor->Image1(c.handle)));
        EXPECT_TRUE(editor->PicButtons()->isHidden()) << "handle " << c.handle;
        moveTo(c.to);
        EXPECT_EQ(editor->Selection().selection(), c.sel) << "handle " << c.handle;
        EXPECT_EQ(editor->View()->geometry(), viewOf(c.sel)) << "handle " << c.handle << " during the drag";
        EXPECT_EQ(editor->LblPos()->text(), c.label);
        release(c.to);
        EXPECT_EQ(editor->View()->geometry(), viewOf(c.sel)) << "handle " << c.handle << " after the release";
        EXPECT_EQ(editor->State().HandleState, HandleGesture::Stop);
        // The state's place matches the resized selection after release, including the half-handle
        // offsets.
        EXPECT_EQ(editor->State().SelLeft, c.sel.Left);
        EXPECT_EQ(editor->State().SelTop, c.sel.Top);
        EXPECT_TRUE(editor->PicButtons()->isVisible());
        EXPECT_EQ(editor->PicButtons()->geometry().right() + 1, int(c.sel.Right())) << "handle " << c.handle;
    }
}

// Dragging the left handle to x 290 leaves left 292 and width 10, so the right edge is at 302. A
// further move to 310 would cross that edge and is refused, and the narrow shape survives the
// release.
TEST_F(SelectionWindowTest, AResizeThatWouldTurnTheSelectionInsideOutStops) {
    drag({100, 100}, {300, 250});
    press(centreOf(editor->Image1(3)));
    moveTo({290, 175});
    const SelRect narrow{292, 100, 10, 150};
    EXPECT_EQ(editor->Selection().selection(), narrow);
    moveTo({310, 175});
    EXPECT_EQ(editor->Selection().selection(), narrow);
    EXPECT_EQ(editor->LblPos()->text(), QStringLiteral("10x150"));
    EXPECT_EQ(editor->View()->geometry(), viewOf(narrow));
    release({310, 175});
    EXPECT_EQ(editor->Selection().selection(), narrow);
}

// The offset is pointer − (400, 375), clamped to 0…800 − size. The left case, 80, gives −20,
// clamped to 0. The right case, 720, gives 620, clamped to 600. The bottom case, 760, gives 685,
// clamped to 650. The top case, 60, gives −15, clamped to 0.
TEST_F(SelectionWindowTest, MovingStopsAtEachScreenEdge) {
    struct Case {
        const char* what;
        QPoint to;
        QPointF place;
    };
    // A 200 × 150 selection at (300, 300), grabbed at (400, 375).
    const Case cases[] = {
        {"free", {420, 385}, {320, 310}},        {"left edge", {80, 375}, {0, 300}},
        {"top edge", {400, 60}, {300, 0}},       {"right edge", {720, 375}, {600, 300}},
        {"bottom edge", {400, 760}, {300, 650}},
    };
    for (const Case& c : cases) {
        openEditor();
        drag({300, 300}, {500, 450});
        // A press inside the selection starts a move and hides the toolbar until release.
        press({400, 375});
        EXPECT_TRUE(editor->PicButtons()->isHidden()) << c.what;
        moveTo(c.to);
        const SelRect& sel = editor->Selection().selection();
        EXPECT_EQ(QPointF(sel.Left, sel.Top), c.place) << c.what;
        EXPECT_EQ(sel.Width, 200) << c.what;
        EXPECT_EQ(sel.Height, 150) << c.what;
        EXPECT_EQ(editor->LblPos()->text(), QStringLiteral("200 X 150")) << c.what;
        EXPECT_EQ(editor->View()->geometry(), viewOf(sel)) << c.what;
        release(c.to);
        EXPECT_EQ(editor->State().SelLeft, c.place.x()) << c.what;
        EXPECT_TRUE(editor->PicButtons()->isVisible()) << c.what;
    }
}

// A press outside the selection hides it, the label, the view and the toolbar, and goes back to
// Draw mode. The old selection is kept as corners (left, top, right, bottom). The new drag (500,
// 500)→(600, 600) ends as a 100 × 100 selection.
TEST_F(SelectionWindowTest, APressOnTheDimmedScreenStartsANewSelection) {
    drag({100, 100}, {300, 250});
    press({500, 500});
    EXPECT_FALSE(editor->Selection().selectionVisible());
    EXPECT_TRUE(editor->LblPos()->isHidden());
    EXPECT_EQ(editor->View()->size(), QSize(0, 0));
    EXPECT_TRUE(editor->PicButtons()->isHidden());
    EXPECT_EQ(editor->State().Mode, SelMode::Draw);
    EXPECT_EQ(editor->State().PrevSelRect, (WholeRect{100, 100, 300, 250}));
    // The handles wait at the old corners until the pointer moves with the button held.
    EXPECT_TRUE(editor->Image1(0)->isVisible());
    EXPECT_EQ(editor->Image1(0)->pos(), QPoint(97, 97));
    moveTo({600, 600});
    // The handle now follows the new selection's corner: 500 − 3.
    EXPECT_EQ(editor->Image1(0)->pos(), QPoint(497, 497));
    release({600, 600});
    EXPECT_EQ(editor->Selection().selection(), (SelRect{500, 500, 100, 100}));
}

// A click alone makes a 0 × 0 selection in Move mode. Its toolbar is clamped to left 0, since 30 −
// 292 is negative, and placed at top 400 + 0 + 4.
TEST_F(SelectionWindowTest, AClickWithoutDragLeavesAnEmptySelection) {
    click({30, 400});
    EXPECT_EQ(editor->Selection().selection(), (SelRect{30, 400, 0, 0}));
    EXPECT_EQ(editor->State().Mode, SelMode::Move);
    EXPECT_EQ(editor->View()->size(), QSize(0, 0));
    EXPECT_EQ(editor->PicButtons()->pos(), QPoint(0, 404));
}

// Returning to the anchor's row keeps the last shape, as AnchorRect gives nullopt there. The next
// move off the row draws from the anchor again, giving 220 × 20.
TEST_F(SelectionWindowTest, DrawingBackOnTheAnchorsRowKeepsTheLastShape) {
    press({100, 100});
    moveTo({300, 250});
    moveTo({320, 100});
    EXPECT_EQ(editor->Selection().selection(), (SelRect{100, 100, 200, 150}));
    moveTo({320, 120});
    EXPECT_EQ(editor->Selection().selection(), (SelRect{100, 100, 220, 20}));
    release({320, 120});
}

// Each place under the pointer sets the application's override cursor: a cross on the dimmed
// screen, a move cursor on the picture with no tool, each handle's resize shape, and the arrow on
// the toolbar.
TEST_F(SelectionWindowTest, TheCursorTakesTheShapeOfWhatLiesUnderThePointer) {
    drag({100, 100}, {300, 250});
    struct Case {
        const char* what;
        QPoint at;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {"dimmed screen", {500, 500}, Qt::CrossCursor},
        {"picture, no tool", {200, 175}, Qt::SizeAllCursor},
        {"top-left handle", centreOf(editor->Image1(0)), Qt::SizeFDiagCursor},
        {"top handle", centreOf(editor->Image1(1)), Qt::SizeVerCursor},
        {"bottom-left handle", centreOf(editor->Image1(4)), Qt::SizeBDiagCursor},
        {"right handle", centreOf(editor->Image1(7)), Qt::SizeHorCursor},
        {"toolbar", editor->PicButtons()->mapTo(editor.get(), QPoint(120, 22)), Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        moveTo(c.at);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << c.what;
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), c.shape) << c.what;
    }
    moveTo({500, 500});
    // A right press on the dimmed screen, where a cross showed before, switches the override
    // cursor to the arrow.
    press({500, 500}, Qt::RightButton);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    release({500, 500}, Qt::RightButton);
}

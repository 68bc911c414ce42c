// The selection rules as tables of the editor's numbers.
#include "SelectionGeometry.h"
#include "SelRectPrinter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace pavisto;

namespace {
// Size of a resize handle, used for the half-handle terms in resizing and for handle places.
const QSizeF Handle(4, 4);
// The screen the move and toolbar rules must stay within.
const QSizeF Screen(800, 600);
// 4380 and 390 twips at 15 twips per pixel give 292 and 26.
const QSizeF Toolbar(292, 26); // 4380 × 390 twips
} // namespace

// AnchorRect spans from the fixed anchor (100, 100) to the pointer in whichever direction it lies.
// For example, (40, 250) gives left 40, width 60, top 100, height 150. A pointer on the anchor's
// row or column gives nullopt, which means the selection stays as it was.
TEST(SelectionGeometryTest, AnchorRectSpansFromTheAnchorInEveryDirection) {
    struct Case {
        float x, y;
        std::optional<SelRect> expected;
    };
    const Case cases[] = {
        {300, 250, SelRect{100, 100, 200, 150}}, // right and down
        {40, 250, SelRect{40, 100, 60, 150}},    // left and down
        {300, 30, SelRect{100, 30, 200, 70}},    // right and up
        {40, 30, SelRect{40, 30, 60, 70}},       // left and up
        {300, 100, std::nullopt},                // on the anchor's row: unchanged
        {100, 250, std::nullopt},                // on the anchor's column: unchanged
        {100, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnchorRect(100, 100, c.x, c.y), c.expected) << "pointer " << c.x << ", " << c.y;
    }
}

// The new place is the rest place plus the pointer's offset from the grab point, clamped to
// 0…screen − size. For example, (120, 160) gives 100 − 30 = 70 and 100 + 10 = 110. At the right
// edge, 100 + 640 = 740 is clamped to 800 − 200 = 600. At the bottom, 540 is clamped to 600 − 150
// = 450. With roundTop, only the top is made whole, so 100.5 becomes 100 and 101.5 becomes 102.
TEST(SelectionGeometryTest, MoveFollowsThePointerAndStopsAtEachScreenEdge) {
    // A 200 × 150 selection at rest at (100, 100), grabbed at (150, 150).
    const SelRect sel{100, 100, 200, 150};
    struct Case {
        const char* what;
        float x, y;
        bool roundTop;
        QPointF expected;
    };
    const Case cases[] = {
        {"inside the screen", 120, 160, true, {70, 110}},
        {"left edge", 0, 150, true, {0, 100}},
        {"top edge", 150, 0, true, {100, 0}},
        {"right edge", 790, 150, true, {600, 100}},
        {"bottom edge", 150, 590, true, {100, 450}},
        {"top made whole, half to even (down)", 150.5f, 150.5f, true, {100.5, 100}},
        {"top made whole, half to even (up)", 150, 151.5f, true, {100, 102}},
        {"top kept as it is on the dimmed screen", 150, 150.5f, false, {100, 100.5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MovedPlace(sel, 100, 100, 150, 150, c.x, c.y, Screen, c.roundTop), c.expected) << c.what;
    }
}

// Handles are numbered 0 top-left, 1 top, 2 top-right, 3 left, 4 bottom-left, 5 bottom, 6
// bottom-right, 7 right. Handle 2 at (320, 80) gives top 80 + 2 = 82 and width 320 + 2 − 100 =
// 222. Handle 6 at (330, 290) gives 230 × 190 with no half-handle term. A zero-size result at the
// anchor corner is accepted.
TEST(SelectionGeometryTest, EachHandleResizesByItsRowIncludingTheHalfHandleTerms) {
    // Pressed on a selection at (100, 100), 200 × 150: right edge 300, bottom edge 250.
    const SelRect pressed{100, 100, 200, 150};
    struct Case {
        int handle;
        float x, y;
        std::optional<SelRect> expected;
    };
    const Case cases[] = {
        // Top-left at (50, 60): left 52, top 62, right and bottom edges 2 beyond the press.
        {0, 50, 60, SelRect{52, 62, 250, 190}},
        {1, 999, 80, SelRect{100, 82, 200, 170}},
        {2, 320, 80, SelRect{100, 82, 222, 170}},
        {3, 60, 999, SelRect{62, 100, 240, 150}},
        {4, 60, 280, SelRect{62, 100, 240, 180}},
        {5, 999, 280, SelRect{100, 100, 200, 180}},
        {6, 330, 290, SelRect{100, 100, 230, 190}},
        {7, 330, 999, SelRect{100, 100, 230, 150}},
        // Steps that would turn the selection inside out are refused; a zero size is not.
        {3, 310, 120, std::nullopt},
        {7, 90, 120, std::nullopt},
        {1, 120, 260, std::nullopt},
        {5, 120, 90, std::nullopt},
        {0, 310, 60, std::nullopt},
        {6, 100, 100, SelRect{100, 100, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResizeStep(c.handle, pressed, c.x, c.y, Handle), c.expected)
            << "handle " << c.handle << " at " << c.x << ", " << c.y;
    }
}

// Each place is a 4 × 4 handle's top-left corner. The top-left handle spans 97…100, covering
// outline pixel 100. The right handles start at 299, the outline's last column, and the bottom
// handles start at 249.
TEST(SelectionGeometryTest, HandlesOverlapTheOutlineByOnePixel) {
    const auto places = HandlePlaces(SelRect{100, 100, 200, 150}, Handle);
    const QPointF expected[8] = {{97, 97},  {197, 97},  {299, 97},  {97, 173},
                                 {97, 249}, {198, 249}, {299, 249}, {299, 173}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(places[size_t(i)], expected[i]) << "handle " << i;
}

// Corners 0 and 6 take one diagonal and corners 2 and 4 the other. Top and bottom handles resize
// vertically, and left and right handles horizontally.
TEST(SelectionGeometryTest, HandleCursorsFollowTheSidesTheyMove) {
    const Qt::CursorShape expected[8] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor,   Qt::SizeBDiagCursor,
                                         Qt::SizeHorCursor,   Qt::SizeBDiagCursor, Qt::SizeVerCursor,
                                         Qt::SizeFDiagCursor, Qt::SizeHorCursor};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(HandleCursor(i), expected[i]) << "handle " << i;
}

// The view starts one pixel in and is two pixels smaller, floored at zero, so sizes 0, 1 and 2 all
// give 0 and size 3 gives 1. For 4.5 the height 2.5 is rounded to 2 while the width keeps 2.5.
TEST(SelectionGeometryTest, ViewLiesOnePixelInsideTheOutline) {
    struct Case {
        SelRect sel;
        SelRect expected;
    };
    const Case cases[] = {
        {{100, 100, 200, 150}, {101, 101, 198, 148}},
        {{10, 20, 0, 0}, {11, 21, 0, 0}},
        {{10, 20, 1, 1}, {11, 21, 0, 0}},
        {{10, 20, 2, 2}, {11, 21, 0, 0}},
        {{10, 20, 3, 3}, {11, 21, 1, 1}},
        // The height is made whole, halves to even; the width is not.
        {{10, 20, 4.5f, 4.5f}, {11, 21, 2.5f, 2}},
        {{10, 20, 5.5f, 5.5f}, {11, 21, 3.5f, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewRect(c.sel), c.expected) << c.sel.Width << " x " << c.sel.Height;
    }
}

// The label stands 17 pixels above the top, its height, and 2 pixels in from the left. The text is
// width, separator, height, and a fractional width prints as 200.5.
TEST(SelectionGeometryTest, SizeLabelStandsOnTheSelectionWithItsText) {
    const SelRect sel{100, 100, 200, 150};
    EXPECT_EQ(SizeLabelPlace(sel, 17), QPointF(102, 83));
    EXPECT_EQ(SizeText(sel, QStringLiteral(" X ")), QStringLiteral("200 X 150"));
    EXPECT_EQ(SizeText(sel, QStringLiteral("x")), QStringLiteral("200x150"));
    EXPECT_EQ(SizeText(SelRect{0, 0, 200.5f, 0}, QStringLiteral("x")), QStringLiteral("200.5x0"));
}

// The toolbar is right-aligned to the selection: 300 − 292 = 8. It sits 4 pixels below the bottom:
// 250 + 4 = 254. With bottom 554, 600 − (558 + 26) leaves 16, which is allowed. With bottom 560 it
// goes above: 500 − 26 − 4 = 470. A negative left or top is clamped to 0.
TEST(SelectionGeometryTest, ToolbarGoesBelowOrAboveTheSelectionWithinTheScreen) {
    struct Case {
        const char* what;
        SelRect sel;
        QPointF expected;
    };
    const Case cases[] = {
        {"below, right edges aligned", {100, 100, 200, 150}, {8, 254}},
        {"below when exactly 20 pixels are spare", {100, 100, 200, 454}, {8, 558}},
        {"above when fewer are spare", {100, 500, 200, 60}, {8, 470}},
        {"at top 0 when above leaves the screen", {100, 10, 200, 580}, {8, 0}},
        {"left edge at 0 for a click near the left", {50, 100, 0, 0}, {0, 104}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolbarPlace(c.sel, Toolbar, Screen), c.expected) << c.what;
}

// Below the toolbar, the panel's top is toolbar top + 26 + 3. At toolbar top 535 that would end at
// 601, past 600, so the panel goes above instead: 535 − 3 − 37 = 495.
TEST(SelectionGeometryTest, StylePanelGoesThreePixelsBelowOrAboveTheToolbar) {
    const QSizeF panel(241, 37); // 3620 × 560 twips
    struct Case {
        QPointF toolbar;
        QPointF expected;
    };
    const Case cases[] = {
        {{8, 254}, {8, 283}},
        {{8, 534}, {8, 563}}, // 534 + 26 + 3 + 37 = 600: still fits below
        {{8, 535}, {8, 495}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StylePanelPlace(c.toolbar, Toolbar, panel, 600), c.expected)
            << "toolbar top " << c.toolbar.y();
    }
}

// Halves go to the even neighbour, including for negative values. A value beyond the 32-bit range
// saturates at the largest int32.
TEST(SelectionGeometryTest, WholePixelTakesHalvesToEven) {
    EXPECT_EQ(wholePixel(2.5), 2);
    EXPECT_EQ(wholePixel(3.5), 4);
    EXPECT_EQ(wholePixel(-2.5), -2);
    EXPECT_EQ(wholePixel(1e12), std::numeric_limits<int32_t>::max());
}

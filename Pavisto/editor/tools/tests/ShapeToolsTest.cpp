// The shape tools and the brush: the arrow head's geometry, previews that never reach the working
// image, and what each release paints and asks of the editor.

#include "tools/ArrowTool.h"
#include "tools/BrushTool.h"
#include "tools/EllipseTool.h"
#include "tools/RectangleTool.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace pavisto {
namespace {

// Opaque white and red as QImage::pixel reports them for a Format_RGB32 image, whose alpha always
// reads 0xFF.
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;

// A fresh all-white 320 by 240 canvas; whole images are compared against it to show that nothing
// was drawn.
QImage Blank() {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(kWhite);
    return image;
}

// Red ink at the given pen width, with 11 font points as the style's third field.
DrawingTool::Style Red(int penWidth = 1) {
    return {QColor(kRed), penWidth, 11};
}

// Each case holds the tail, the tip and the two wing ends for a head of 10. The wings sit 10 back
// from the tip along the shaft and 5 to each side. For (0, 0) to (30, 40) the unit direction is
// (0.6, 0.8), so the base is (24, 32), and adding or subtracting (-4, 3) gives (20, 35) and (28,
// 29).
TEST(ArrowWingsTest, HeadOfTheFormula) {
    struct Case {
        QPointF from, to, first, second;
    };
    const std::vector<Case> cases = {
        {{100, 100}, {200, 100}, {190, 105}, {190, 95}},
        {{100, 100}, {100, 200}, {95, 190}, {105, 190}},
        {{200, 100}, {100, 100}, {110, 95}, {110, 105}},
        {{0, 0}, {30, 40}, {20, 35}, {28, 29}},
    };
    for (const Case& c : cases) {
        const auto wings = ArrowWings(c.from.x(), c.from.y(), c.to.x(), c.to.y(), 10);
        ASSERT_TRUE(wings) << c.to.x();
        EXPECT_NEAR(wings->first.x(), c.first.x(), 1e-4);
        EXPECT_NEAR(wings->first.y(), c.first.y(), 1e-4);
        EXPECT_NEAR(wings->second.x(), c.second.x(), 1e-4);
        EXPECT_NEAR(wings->second.y(), c.second.y(), 1e-4);
    }
}

// A zero-length arrow has no direction, so there are no wings and the image must stay exactly
// blank.
TEST(ArrowWingsTest, ZeroLengthHasNoHeadAndDrawsNothing) {
    EXPECT_FALSE(ArrowWings(100, 100, 100, 100, 10));
    QImage image = Blank();
    QPainter painter(&image);
    DrawArrow(painter, 100, 100, 100, 100, 10, Qt::red);
    painter.end();
    EXPECT_EQ(image, Blank());
}

// The painter's pen width of 3 is kept while the colour comes from the argument. At x 150 the
// shaft on row 100 inks rows 99 to 101, so row 103 stays white, and (185, 110) lies outside the
// head.
TEST(ArrowWingsTest, DrawnWithThePaintersPenWidth) {
    QImage image = Blank();
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 3));
    DrawArrow(painter, 100, 100, 200, 100, 10, QColor(kRed));
    painter.end();
    for (QPoint p :
         {QPoint(190, 105), QPoint(190, 95), QPoint(150, 100), QPoint(150, 101), QPoint(199, 100)}) {
        EXPECT_EQ(image.pixel(p), kRed) << p.x() << "," << p.y();
    }
    EXPECT_EQ(image.pixel(150, 103), kWhite);
    EXPECT_EQ(image.pixel(185, 110), kWhite);
}

struct ShapeCase {
    const char* name;
    std::function<std::unique_ptr<DrawingTool>()> make;
    QPoint onShape;  // a pixel the shape from (60, 50) to (160, 150) covers
    QPoint offShape; // a pixel inside its span that it leaves alone
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class ShapeToolTest : public testing::TestWithParam<ShapeCase> {};

// The moves end at (160, 150), the release point, so the last preview and the release cover the
// same span. Each move must return the start unchanged and leave working blank.
TEST_P(ShapeToolTest, PreviewFollowsThePointerAndOnlyTheReleasePaints) {
    std::unique_ptr<DrawingTool> tool = GetParam().make();
    QImage working = Blank();
    {
        QPainter painter(&working);
        for (int x = 80; x <= 160; x += 20) {
            EXPECT_EQ(tool->move({60, 50}, QPointF(x, x - 10), Red(3), painter), QPointF(60, 50));
        }
    }
    EXPECT_EQ(working, Blank()) << "a move reached the working image";

    QImage preview = Blank();
    {
        QPainter painter(&preview);
        tool->paintPreview(painter);
    }
    EXPECT_EQ(preview.pixel(GetParam().onShape), kRed);
    EXPECT_EQ(preview.pixel(GetParam().offShape), kWhite);

    DrawingTool::Outcome outcome;
    {
        QPainter painter(&working);
        outcome = tool->release({60, 50}, {160, 150}, Red(3), painter);
    }
    EXPECT_TRUE(outcome.pushSnapshot);
    EXPECT_FALSE(outcome.keepDrawing);
    // Equal images show that the release paints exactly what the final preview showed.
    EXPECT_EQ(working, preview);

    QImage after = Blank();
    {
        QPainter painter(&after);
        tool->paintPreview(painter);
    }
    EXPECT_EQ(after, Blank()) << "the preview outlived the release";
}

// Probes for the span (60, 50) to (160, 150): the rectangle's left edge and its unfilled middle;
// the ellipse's leftmost point and a spot in the box corner outside the curve; a point on the
// arrow's diagonal and one off it.
INSTANTIATE_TEST_SUITE_P(
    Tools, ShapeToolTest,
    testing::Values(
        ShapeCase{"Rectangle", [] { return std::make_unique<RectangleTool>(); }, {60, 100}, {110, 100}},
        ShapeCase{"Ellipse", [] { return std::make_unique<EllipseTool>(); }, {60, 100}, {62, 52}},
        ShapeCase{"Arrow", [] { return std::make_unique<ArrowTool>(); }, {110, 100}, {60, 100}}),
    [](const testing::TestParamInfo<ShapeCase>& shape) { return std::string(shape.param.name); });

// A 5-pixel pen centred on the left edge at x 60 covers x 58 to 62, two pixels on each side.
TEST(RectangleToolTest, PenWidthCentredOnTheOutline) {
    RectangleTool tool;
    QImage working = Blank();
    QPainter painter(&working);
    tool.release({60, 50}, {160, 150}, Red(5), painter);
    painter.end();
    for (int x = 58; x <= 62; ++x)
        EXPECT_EQ(working.pixel(x, 100), kRed) << x;
    EXPECT_EQ(working.pixel(57, 100), kWhite);
    EXPECT_EQ(working.pixel(63, 100), kWhite);
}

// A press and release on one point, with no move, still asks for a snapshot from every tool, even
// the arrow, which paints nothing at zero length.
TEST(ShapeToolTest, ClickWithoutMoveStillCommits) {
    for (auto make : std::vector<std::function<std::unique_ptr<DrawingTool>()>>{
             [] { return std::make_unique<ArrowTool>(); }, [] { return std::make_unique<BrushTool>(); },
             [] { return std::make_unique<RectangleTool>(); },
             [] { return std::make_unique<EllipseTool>(); }}) {
        std::unique_ptr<DrawingTool> tool = make();
        QImage working = Blank();
        QPainter painter(&working);
        EXPECT_TRUE(tool->release({100, 100}, {100, 100}, Red(3), painter).pushSnapshot);
    }
}

// Each move paints its segment straight away and returns the pointer as the next start, so chained
// moves follow the path. The release adds no pixels and only asks for a snapshot.
TEST(BrushToolTest, EachMovePaintsItsSegmentAtOnce) {
    BrushTool brush;
    QImage working = Blank();
    QPainter painter(&working);
    QPointF start(20, 20);
    start = brush.move(start, {100, 20}, Red(3), painter);
    EXPECT_EQ(start, QPointF(100, 20));
    start = brush.move(start, {100, 100}, Red(3), painter);
    EXPECT_EQ(start, QPointF(100, 100));
    EXPECT_EQ(working.pixel(60, 20), kRed);
    EXPECT_EQ(working.pixel(100, 60), kRed);
    EXPECT_EQ(working.pixel(60, 60), kWhite) << "the stroke follows the pointer, not the straight line";
    const QImage stroke = working;
    EXPECT_TRUE(brush.release(start, {100, 100}, Red(3), painter).pushSnapshot);
    painter.end();
    EXPECT_EQ(working, stroke);
}

} // namespace
} // namespace pavisto

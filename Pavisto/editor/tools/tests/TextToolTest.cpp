// The text tool: the box it opens, how it grows, and what its commit prints and asks for.

#include "tools/TextTool.h"

#include "DesignUnits.h"

#include "EventWait.h"

#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace pavisto {
namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

// The editor's part: a window with the box, a working image, and the release that Enter asks for.
class TextToolTest : public testing::Test {
protected:
    void SetUp() override {
        window.setGeometry(0, 0, 400, 300);
        TextEdit = new QPlainTextEdit(&window);
        tool = std::make_unique<TextTool>(TextEdit);
        working = QImage(400, 300, QImage::Format_RGB32);
        working.fill(kWhite);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kEventWaitMs));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kEventWaitMs));
        QObject::connect(tool.get(), &TextTool::commitRequested, [this] { lastCommit = Release({0, 0}); });
    }

    DrawingTool::Outcome Release(QPointF at) {
        QPainter painter(&working);
        return tool->release({}, at, style, painter);
    }

    // The rows and columns of the working image that hold ink of any colour but white.
    QRect Ink() const {
        QRect ink;
        for (int y = 0; y < working.height(); ++y) {
            for (int x = 0; x < working.width(); ++x) {
                if (working.pixel(x, y) != kWhite) ink |= QRect(x, y, 1, 1);
            }
        }
        return ink;
    }

    QWidget window;
    QPlainTextEdit* TextEdit = nullptr;
    std::unique_ptr<TextTool> tool;
    QImage working;
    DrawingTool::Style style{QColor(0, 0, 255), 3, 11};
    std::optional<DrawingTool::Outcome> lastCommit;
};

TEST_F(TextToolTest, FirstReleaseOpensTheBoxThere) {
    const DrawingTool::Outcome outcome = Release({120, 80});
    EXPECT_TRUE(outcome.keepDrawing);
    EXPECT_FALSE(outcome.pushSnapshot);
    EXPECT_TRUE(tool->isOpen());
    EXPECT_EQ(TextEdit->pos(), QPoint(120, 80));
    EXPECT_GE(TextEdit->width(), twipsToPixels(TextTool::kOpenWidthTwips));
    EXPECT_EQ(TextEdit->font().pixelSize(), TextTool::FontPixels(11));
    EXPECT_TRUE(waitUntil([&] { return TextEdit->hasFocus(); }));
    EXPECT_EQ(Ink(), QRect());
}

TEST_F(TextToolTest, EmptyBoxClosesWithoutSnapshot) {
    Release({120, 80});
    const DrawingTool::Outcome outcome = Release({10, 10});
    EXPECT_FALSE(outcome.pushSnapshot);
    EXPECT_FALSE(outcome.keepDrawing);
    EXPECT_FALSE(tool->isOpen());
    EXPECT_EQ(Ink(), QRect());
}

TEST_F(TextToolTest, ShiftEnterStartsASecondLineAndEnterCommitsBoth) {
    Release({120, 80});
    ASSERT_TRUE(waitUntil([&] { return TextEdit->hasFocus(); }));
    QTest::keyClicks(TextEdit, QStringLiteral("HH"));
    QTest::keyClick(TextEdit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(TextEdit, QStringLiteral("HH"));
    EXPECT_EQ(TextEdit->toPlainText(), QStringLiteral("HH\nHH"));
    EXPECT_FALSE(lastCommit);
    QTest::keyClick(TextEdit, Qt::Key_Return);

    ASSERT_TRUE(lastCommit);
    EXPECT_TRUE(lastCommit->pushSnapshot);
    EXPECT_FALSE(tool->isOpen());
    EXPECT_TRUE(TextEdit->toPlainText().isEmpty());
    // Two lines of "HH": ink in two bands, one line height apart, both starting at the box's left.
    const QFontMetrics metrics(TextEdit->font());
    const QRect ink = Ink();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.top(), 80);
    EXPECT_LE(ink.left() - 120, 3);
    EXPECT_GE(ink.left(), 120);
    const int gapRow = 80 + metrics.lineSpacing() - 1;
    for (int x = 0; x < working.width(); ++x)
        EXPECT_EQ(working.pixel(x, gapRow), kWhite) << x;
    EXPECT_GT(ink.bottom(), gapRow);
    EXPECT_LT(ink.bottom(), 80 + 2 * metrics.lineSpacing());
    EXPECT_EQ(working.pixel(ink.left() + 1, ink.top() + 2) & 0xFF, 0xFFu) << "printed in the style's colour";
}

TEST_F(TextToolTest, ReleaseAtTheOriginCommitsAtTheBoxsPlace) {
    Release({200, 150});
    QTest::keyClicks(TextEdit, QStringLiteral("W"));
    EXPECT_TRUE(Release({0, 0}).pushSnapshot);
    const QRect ink = Ink();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 200);
    EXPECT_GE(ink.top(), 150);
}

TEST_F(TextToolTest, BoxGrowsWithItsTextAndNeverShrinks) {
    Release({20, 20});
    const QSize opened = TextEdit->size();
    QTest::keyClicks(TextEdit, QStringLiteral("a long line of text"));
    const QFontMetrics metrics(TextEdit->font());
    EXPECT_GE(TextEdit->width(), metrics.horizontalAdvance(QStringLiteral("a long line of text天")));
    QTest::keyClick(TextEdit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(TextEdit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_GE(TextEdit->height(), 3 * metrics.lineSpacing());
    const QSize grown = TextEdit->size();
    EXPECT_GT(grown.width(), opened.width());
    TextEdit->clear();
    EXPECT_EQ(TextEdit->size(), grown);
}

TEST_F(TextToolTest, BoxKeepsEveryLineInViewWithChineseCharacters) {
    Release({20, 20});
    // Chinese characters come from a taller fallback face when the box's face lacks them, so
    // their lines are taller than the face's own line spacing.
    TextEdit->insertPlainText(QStringLiteral("HH截图")); // as an input method hands it over
    QTest::keyClick(TextEdit, Qt::Key_Return, Qt::ShiftModifier);
    TextEdit->insertPlainText(QStringLiteral("截图"));
    QTest::keyClick(TextEdit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(TextEdit, QStringLiteral("ab"));
    EXPECT_EQ(TextEdit->verticalScrollBar()->maximum(), 0) << "the box holds all its lines";
    // The box as it shows: its first line's characters stand in the top line's rows.
    const QImage shown = TextEdit->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int line = QFontMetrics(TextEdit->font()).lineSpacing();
    const QRgb back = shown.pixel(shown.width() - 1, shown.height() - 1);
    bool inked = false;
    for (int y = 0; y < line && !inked; ++y) {
        for (int x = 0; x < shown.width() / 2 && !inked; ++x)
            inked = shown.pixel(x, y) != back;
    }
    EXPECT_TRUE(inked) << "the first line scrolled out of the box";
}

TEST_F(TextToolTest, SizeChosenWhileOpenIsTheSizeCommitted) {
    style.fontPoints = 8;
    Release({20, 20});
    QTest::keyClicks(TextEdit, QStringLiteral("H"));
    const QSize small = TextEdit->size();
    tool->setFontPoints(24);
    EXPECT_EQ(TextEdit->font().pixelSize(), TextTool::FontPixels(24));
    EXPECT_GT(TextEdit->height(), small.height());
    style.fontPoints = 24;
    Release({0, 0});
    // A capital H of a 32-pixel font is far taller than the whole 8-point line.
    EXPECT_GT(Ink().height(), TextTool::FontPixels(8));
}

} // namespace
} // namespace pavisto

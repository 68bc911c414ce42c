// The start prompt: the printed hint, its line breaking in the font in use, and the ways out.

#include "frmConfirm.h"

#include "DesignUnits.h"
#include "EventWait.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace pavisto;

// The hint is held as two printed lines, and the second starts flush left at the printed line
// height of the 10-point song font plus half a line of the prompt's own font at 10 points.
TEST(FrmConfirmTest, HintPrintsAsTwoLinesHalfALineApart) {
    frmConfirm prompt;
    const QList<PrintBox::Line>& lines = prompt.Picture1->Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].text, QStringLiteral("请切换到您想要截图的窗口后"));
    EXPECT_EQ(lines[1].text, QStringLiteral("再点击“开始截屏”按钮！"));
    QFont measuring = prompt.font();
    measuring.setPointSizeF(10);
    const QFontMetrics metrics(measuring);
    const qreal printedHeight = QFontMetricsF(pavisto::songFont(10)).height();
    EXPECT_DOUBLE_EQ(lines[1].topLeft.y(), printedHeight + metrics.height() * 0.5);
    EXPECT_EQ(lines[1].topLeft.x(), 0);
}

TEST(FrmConfirmTest, LongLineBreaksByTheWidthOfTheFontInUse) {
    frmConfirm prompt;
    const QString line = QStringLiteral("字").repeated(40);
    prompt.PrintWrapped(line, 0.5, QStringLiteral("宋体"), 10, Qt::black);

    QFont measuring = prompt.font();
    measuring.setPointSizeF(10);
    const QFontMetrics metrics(measuring);
    const int w = metrics.horizontalAdvance(QStringLiteral("字"));
    // Characters per line are the box width less one character, divided by the character's width;
    // for example, a 300-pixel box and 12-pixel characters give (300 - 12) / 12 = 24.
    const int perPiece = (prompt.Picture1->width() - w) / w;
    ASSERT_GT(perPiece, 1);

    const QList<PrintBox::Line>& lines = prompt.Picture1->Lines();
    // This is the ceiling of 40 / perPiece: with 24 per line, (40 + 23) / 24 = 2 lines, and the
    // last one holds 40 - 24 = 16 characters.
    ASSERT_EQ(lines.size(), (40 + perPiece - 1) / perPiece);
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].text.size(), perPiece) << i;
    EXPECT_EQ(lines.last().text.size(), 40 - perPiece * (lines.size() - 1));
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_GT(lines[i].topLeft.y(), lines[i - 1].topLeft.y());
}

// A way out of the prompt has a printable name, the action applied to the prompt, and whether it
// should start the capture rather than cancel it.
struct WayOut {
    const char* name;
    std::function<void(frmConfirm&)> act;
    bool starts;
};

// Lets gtest print a case by its name instead of dumping the struct's raw bytes.
void PrintTo(const WayOut& way, std::ostream* os) {
    *os << way.name;
}

class FrmConfirmWayOutTest : public testing::TestWithParam<WayOut> {};

TEST_P(FrmConfirmWayOutTest, EndsTheRunOnce) {
    frmConfirm prompt;
    QSignalSpy started(&prompt, &frmConfirm::startCapture);
    QSignalSpy cancelled(&prompt, &frmConfirm::cancelled);
    prompt.show();
    prompt.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&prompt, kEventWaitMs));

    GetParam().act(prompt);

    ASSERT_TRUE(waitUntil([&] { return started.size() + cancelled.size() > 0 && !prompt.isVisible(); }));
    // Further events give a duplicate signal time to arrive before the counts are checked, so each
    // way must fire exactly one of the two signals.
    serveEvents(50);
    EXPECT_EQ(started.size(), GetParam().starts ? 1 : 0);
    EXPECT_EQ(cancelled.size(), GetParam().starts ? 0 : 1);
}

// The last argument names each instance after its way, giving names such as
// Ways/FrmConfirmWayOutTest.EndsTheRunOnce/Escape.
INSTANTIATE_TEST_SUITE_P(
    Ways, FrmConfirmWayOutTest,
    testing::Values(
        WayOut{"Enter", [](frmConfirm& p) { QTest::keyClick(&p, Qt::Key_Return); }, true},
        WayOut{"StartButton", [](frmConfirm& p) { QTest::mouseClick(p.cmdOK, Qt::LeftButton); }, true},
        WayOut{"CancelButton", [](frmConfirm& p) { QTest::mouseClick(p.cmdCancle, Qt::LeftButton); }, false},
        WayOut{"Escape", [](frmConfirm& p) { QTest::keyClick(&p, Qt::Key_Escape); }, false},
        WayOut{"WindowClosed", [](frmConfirm& p) { p.close(); }, false}),
    [](const testing::TestParamInfo<WayOut>& way) { return std::string(way.param.name); });

} // namespace

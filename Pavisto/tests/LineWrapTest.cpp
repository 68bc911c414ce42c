// The breaking rule of the start prompt's printer, measured with a table of character widths.

#include "LineWrap.h"

#include <gtest/gtest.h>

namespace {

using namespace pavisto;

// Widths in twips: a "字" of 200, ASCII of 100.
int Twips(const QString& text) {
    int width = 0;
    for (QChar c : text)
        width += c.unicode() < 0x80 ? 100 : 200;
    return width;
}

QString Repeat(const QString& piece, int count) {
    return piece.repeated(count);
}

struct BreakCase {
    const char* name;
    QString line;
    int maxWidth;
    QStringList pieces;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class BreakLineTest : public testing::TestWithParam<BreakCase> {};

TEST_P(BreakLineTest, PiecesJoinToTheLine) {
    const BreakCase& c = GetParam();
    const QStringList pieces = LineWrap::BreakLine(c.line, c.maxWidth, 200, Twips);
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(pieces.join(QString()), c.line);
}

// A 4000-twip box less one "字" leaves 3800 twips: 19 "字" per piece.
INSTANTIATE_TEST_SUITE_P(
    Lines, BreakLineTest,
    testing::Values(
        BreakCase{"FitsWhole",
                  QStringLiteral("请切换到您想要截图的窗口后"),
                  3800,
                  {QStringLiteral("请切换到您想要截图的窗口后")}},
        BreakCase{
            "ExactlyTheWidth", Repeat(QStringLiteral("字"), 19), 3800, {Repeat(QStringLiteral("字"), 19)}},
        BreakCase{"FortyCharacters",
                  Repeat(QStringLiteral("字"), 40),
                  3800,
                  {Repeat(QStringLiteral("字"), 19), Repeat(QStringLiteral("字"), 19),
                   Repeat(QStringLiteral("字"), 2)}},
        BreakCase{"FullStopStaysUp",
                  Repeat(QStringLiteral("字"), 19) + QStringLiteral("。") + Repeat(QStringLiteral("字"), 5),
                  3800,
                  {Repeat(QStringLiteral("字"), 19) + QStringLiteral("。"), Repeat(QStringLiteral("字"), 5)}},
        BreakCase{"ClosingRunStaysUp",
                  Repeat(QStringLiteral("字"), 19) + QStringLiteral("！”") + QStringLiteral("字"),
                  3800,
                  {Repeat(QStringLiteral("字"), 19) + QStringLiteral("！”"), QStringLiteral("字")}},
        BreakCase{"OpeningMarkMayBeginALine",
                  Repeat(QStringLiteral("字"), 19) + QStringLiteral("“字"),
                  3800,
                  {Repeat(QStringLiteral("字"), 19), QStringLiteral("“字")}},
        // Narrow characters grow the first guess of 19 while one more "字" still fits.
        BreakCase{"NarrowCharactersGrow", QString(60, u'a'), 3800, {QString(37, u'a'), QString(23, u'a')}},
        // A box narrower than one "字" still prints every character, one per piece.
        BreakCase{"BoxNarrowerThanOneCharacter",
                  QStringLiteral("字字。字"),
                  100,
                  {QStringLiteral("字"), QStringLiteral("字。"), QStringLiteral("字")}}),
    [](const testing::TestParamInfo<BreakCase>& line) { return std::string(line.param.name); });

TEST(ClosingPunctuationTest, TheSetOfMarks) {
    for (QChar c : QStringLiteral("。，、；：？！…·¨’”∶〕〉》」』．〗】）］｝〃.,?!:;'\"")) {
        EXPECT_TRUE(LineWrap::IsClosingPunctuation(c)) << QString(c).toStdString();
    }
    for (QChar c : QStringLiteral("字“‘（(a1 ")) {
        EXPECT_FALSE(LineWrap::IsClosingPunctuation(c)) << QString(c).toStdString();
    }
}

} // namespace

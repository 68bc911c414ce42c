// The camera window's rules, as tables.
#include "CameraRules.h"
#include "VevuduExchange.h"

#include <gtest/gtest.h>

namespace {

namespace CameraRules = vevudu::CameraRules;

// Each row gives the camera names in list order, the saved name and the index expected. A saved
// name that matches, regardless of case, outer blanks and NULs, beats an earlier name containing
// zm in any case. With no match, the first zm name is taken, and with neither, index 0.
TEST(CameraRulesTest, ChoosesTheSavedCameraThenZmThenTheFirst) {
    struct Case {
        const char* what;
        QStringList names;
        QString saved;
        int chosen;
    } cases[] = {
        {"saved one in the middle beats a zm name before it",
         {QStringLiteral("USB ZM Cam"), QStringLiteral("Office"), QStringLiteral("Desk")},
         QStringLiteral("office"),
         1},
        {"saved one before a zm name",
         {QStringLiteral("Office"), QStringLiteral("zm")},
         QStringLiteral("Office"),
         0},
        {"no saved camera: the first zm name",
         {QStringLiteral("Office"), QStringLiteral("ZM-1"), QStringLiteral("zm-2")},
         QString(),
         1},
        {"a saved name that is gone: the zm name",
         {QStringLiteral("A"), QStringLiteral("b zm")},
         QStringLiteral("C"),
         1},
        {"neither: camera 0", {QStringLiteral("Office"), QStringLiteral("Desk")}, QString(), 0},
        {"blanks, letter case and NULs do not count",
         {QStringLiteral("A"), QStringLiteral(" Desk Cam") + QChar(0)},
         QStringLiteral("desk cam  "),
         1},
        {"of two equal names the later one",
         {QStringLiteral("Cam"), QStringLiteral("Cam")},
         QStringLiteral("cam"),
         1},
    };
    // The row's text is streamed into the failure message so that a failing row names itself, and
    // EXPECT lets the other rows still run.
    for (const Case& c : cases)
        EXPECT_EQ(CameraRules::ChooseCamera(c.names, c.saved), c.chosen) << c.what;
}

// Only an exact caption of the current list gives its index. A format the camera no longer offers,
// an empty value and one of blanks only all give -1, which leaves the format list unselected.
TEST(CameraRulesTest, SavedFormatIsSelectedOnlyWhenItStillExists) {
    const QStringList captions{QStringLiteral("YUYV @ 640 * 480"), QStringLiteral("MJPG @ 1280 * 720")};
    struct Case {
        QString saved;
        int index;
    } cases[] = {
        {QStringLiteral("MJPG @ 1280 * 720"), 1},
        {QStringLiteral("MJPG @ 1920 * 1080"), -1},
        {QString(), -1},
        {QStringLiteral("   "), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraRules::SavedFormatIndex(captions, c.saved), c.index) << c.saved.toStdString();
}

// The key is XY followed by the name with every blank removed, inside as well as at the ends: the
// double space before ZM goes too.
TEST(CameraRulesTest, FormatKeyDropsEveryBlank) {
    EXPECT_EQ(vevudu::exchange::FormatKey(QStringLiteral(" USB 2.0  ZM Camera ")),
              QStringLiteral("XYUSB2.0ZMCamera"));
}

// Starting at 0, four steps give 90, 180, 270 and back to 0, each checked through the caption the
// rotate button shows.
TEST(CameraRulesTest, FourRotationsComeBackToZero) {
    const QString expected[] = {QStringLiteral("旋转90°"), QStringLiteral("旋转180°"),
                                QStringLiteral("旋转270°"), QStringLiteral("旋转0°")};
    int rotation = 0;
    for (const QString& caption : expected) {
        rotation = CameraRules::NextRotation(rotation);
        EXPECT_EQ(CameraRules::RotateCaption(rotation), caption);
    }
}

// For 758 × 436 the preview at (5, 5) is 758 − 169 − 15 = 574 wide and 436 − 10 = 426 high, and
// the panel starts 5 pixels past it at 584, 169 wide and 434 high from y = 1.
TEST(CameraRulesTest, ResizeLayout) {
    struct Case {
        QSize inner;
        QRect preview, panel;
    } cases[] = {
        {{758, 436}, {5, 5, 574, 426}, {584, 1, 169, 434}},
        {{600, 360}, {5, 5, 416, 350}, {426, 1, 169, 358}},
        {{1280, 700}, {5, 5, 1096, 690}, {1106, 1, 169, 698}},
    };
    // The rows hold only for this panel width and opening size, so a change to either stops the
    // test here, before the rows.
    ASSERT_EQ(CameraRules::kPanelWidth, 169);
    ASSERT_EQ(CameraRules::kOpeningSize, QSize(758, 436));
    for (const Case& c : cases) {
        const CameraRules::Layout layout = CameraRules::ResizeLayout(c.inner, CameraRules::kPanelWidth);
        EXPECT_EQ(layout.preview, c.preview) << c.inner.width();
        EXPECT_EQ(layout.panel, c.panel) << c.inner.width();
    }
}

TEST(CameraRulesTest, FrameBecomesAnUprightPicture) {
    // 3 × 2 pixels: rows bottom first, B G R, each row padded from 9 to 12 bytes.
    camera::Frame frame{3, 2,
                        QByteArray::fromHex("0000ff 00ff00 ff0000 000000"    // bottom: red, green, blue
                                            "ffffff 000000 808080 000000")}; // top: white, black, grey
    // The first row in the bytes is the bottom one, so it lands in image row 1, and the second
    // lands in row 0.
    const QImage image = CameraRules::FrameToImage(frame);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(2, 0), qRgb(128, 128, 128));
    EXPECT_EQ(image.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(2, 1), qRgb(0, 0, 255));

    // Three bytes fewer leave 21 of the 24 that two 12-byte rows need, and such a frame gives a
    // null image.
    frame.bits.chop(3);
    EXPECT_TRUE(CameraRules::FrameToImage(frame).isNull()) << "bytes that do not match the size";
}

} // namespace

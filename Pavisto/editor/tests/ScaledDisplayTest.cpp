// A display scaled by 1.5: the server's screen is 1920 × 1080, the program sees 1280 × 720. The
// frozen picture is in the program's pixels, so its pixel (x, y) is what was shown at (x, y) and
// the pointer's (x, y) selects it.
#include "EditorFixture.h"

#include "SelectionController.h"
#include "SelectionView.h"

using namespace pavisto;
using namespace editortest;

class ScaledDisplayTest : public EditorFixture {};

TEST_F(ScaledDisplayTest, ThePictureLinesUpWithThePointer) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 1.5);
    ASSERT_EQ(screen->geometry().size(), QSize(1280, 720));
    ASSERT_EQ(editor->ScreenSize(), QSize(1280, 720));
    const QImage& picture = editor->History().Picture();
    ASSERT_EQ(picture.size(), QSize(1280, 720));

    // Block centres and pixels two inside block edges (the shrink filters across an edge).
    const QPoint points[] = {{50, 50},   {150, 350},  {1250, 700}, {102, 102},
                             {197, 197}, {1202, 602}, {1278, 718}};
    for (const QPoint& p : points) {
        EXPECT_EQ(picture.pixel(p), PatternColour(p.x(), p.y())) << p.x() << ", " << p.y();
    }

    drag({300, 200}, {500, 400});
    EXPECT_EQ(editor->View()->geometry(), QRect(301, 201, 198, 198));
    // What the view shows at the pointer's place, in the server's pixels.
    const QImage shown = editor->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(1920, 1080));
    for (const QPoint& p : {QPoint(350, 250), QPoint(450, 350), QPoint(302, 302)}) {
        EXPECT_EQ(shown.pixel(p * 1.5), PatternColour(p.x(), p.y())) << p.x() << ", " << p.y();
    }
}

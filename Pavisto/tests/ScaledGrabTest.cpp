// The grab on a scaled display: the test runs on a 1920 x 1080 screen at a scale of 1.5, so the
// program sees a logical screen of 1280 x 720, and the grab must shrink the one into the other.
#include "ScreenGrab.h"

#include "EventWait.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Set before the test program's QApplication exists.
const bool kScaled = [] {
    qputenv("QT_SCALE_FACTOR", "1.5");
    return true;
}();

// Left of logical x = 400 red, right of it blue; below logical y = 300 a green stripe.
class Pattern : public QWidget {
public:
    Pattern() {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(screen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(0, 0, 400, height(), QColor(220, 0, 0));
        p.fillRect(400, 0, width() - 400, height(), QColor(0, 0, 220));
        p.fillRect(0, 300, width(), 20, QColor(0, 200, 0));
    }
};

TEST(ScaledGrabTest, TheDisplayIsShrunkIntoTheLogicalScreen) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720));
    Pattern pattern;
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern, kEventWaitMs));
    // Shown is not yet painted: the grab that is looked at is one that holds the pattern.
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        shot = pavisto::GrabScreen().picture;
        return shot.size() == QSize(1280, 720) && shot.pixelColor(200, 100) == QColor(220, 0, 0) &&
               shot.pixelColor(600, 100) == QColor(0, 0, 220) &&
               shot.pixelColor(100, 310) == QColor(0, 200, 0);
    }));
    ASSERT_EQ(shot.size(), QSize(1280, 720));
    // The picture's pixel (x, y) is the logical point (x, y): the edges stay where they are
    // (within the one pixel that filtering blurs).
    EXPECT_EQ(shot.pixelColor(398, 100), QColor(220, 0, 0));
    EXPECT_EQ(shot.pixelColor(402, 100), QColor(0, 0, 220));
    EXPECT_EQ(shot.pixelColor(100, 298), QColor(220, 0, 0));
    EXPECT_EQ(shot.pixelColor(100, 302), QColor(0, 200, 0));
    EXPECT_EQ(shot.pixelColor(100, 318), QColor(0, 200, 0));
    EXPECT_EQ(shot.pixelColor(100, 322), QColor(220, 0, 0));
}

} // namespace

// The about box: its version line and the three ways it closes.

#include "frmAbout.h"

#include "EventWait.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace pavisto;

// A two-part version gains a third number, so 2.1 becomes 2.1.0, and an empty text reads as 0.0.0.
TEST(FrmAboutTest, VersionHasThreeNumbers) {
    EXPECT_EQ(frmAbout::VersionText(QStringLiteral("1.0.3")), QStringLiteral("版本 1.0.3"));
    EXPECT_EQ(frmAbout::VersionText(QStringLiteral("2.1")), QStringLiteral("版本 2.1.0"));
    EXPECT_EQ(frmAbout::VersionText(QString()), QStringLiteral("版本 0.0.0"));
}

TEST(FrmAboutTest, ClosesByItselfAfterTenSeconds) {
    frmAbout about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, kEventWaitMs));
    // Once the box is shown, its auto-close timer must already be running at 10000 ms.
    EXPECT_TRUE(about.Timer1->isActive());
    EXPECT_EQ(about.Timer1->interval(), 10000);
    // The same timer, run short: its end closes the box.
    about.Timer1->start(20);
    EXPECT_TRUE(waitUntil([&] { return !about.isVisible(); }));
}

TEST(FrmAboutTest, ClickClosesIt) {
    for (bool onCloseButton : {false, true}) {
        frmAbout about;
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, kEventWaitMs));
        if (onCloseButton) {
            QTest::mouseClick(about.BtnClose, Qt::LeftButton);
        } else {
            // The first pass clicks the box itself at (5, 140) rather than the close button, and
            // both passes must hide it.
            QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(5, 140));
        }
        EXPECT_TRUE(waitUntil([&] { return !about.isVisible(); })) << onCloseButton;
    }
}

TEST(FrmAboutTest, ModalRunReturnsWhenItCloses) {
    frmAbout about;
    // The click is queued before exec(), so it arrives from inside the modal loop; exec()
    // returning at all shows that closing the box ends that loop.
    QTimer::singleShot(50, &about, [&] { QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(5, 5)); });
    about.exec();
    EXPECT_FALSE(about.isVisible());
}

} // namespace

// The property page: its inputs change the camera's settings at once.
#include "FakeV4l2.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/videodev2.h>

namespace {

// The picture is a 2x2 grey of 100 in every channel, so a brightness of 20 is expected to make
// each byte of the next frame 100 + 20 = 120.
TEST(PropertyPageTest, TheBrightnessSliderChangesTheNextFrames) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("cam")));
    QImage grey(2, 2, QImage::Format_RGB888);
    grey.fill(qRgb(100, 100, 100));
    ASSERT_TRUE(grey.save(root.filePath(QStringLiteral("cam/0.png"))));
    auto cameras = camera::detail::listVirtualCameras(root.path());
    camera::Camera& cam = *cameras[0];
    ASSERT_TRUE(cam.open());
    // The page is given a parent, so it is deleted with `owner` at the end of the test.
    QWidget owner;
    QWidget* page = camera::showPropertyPage(cam, &owner);
    auto* brightness = page->findChild<QSlider*>(QStringLiteral("Brightness"));
    ASSERT_NE(brightness, nullptr);
    ASSERT_NE(page->findChild<QSlider*>(QStringLiteral("Contrast")), nullptr);
    brightness->setValue(20);
    const camera::Frame frame = cam.currentFrame();
    ASSERT_FALSE(frame.isNull());
    // Every pixel is the same grey, so the first three bytes stand for any pixel in either byte
    // order.
    EXPECT_EQ(QByteArray(frame.bits.constData(), 3), QByteArray(3, char(120)));
    page->close();
}

// The device's menu runs from 0 to 2, and index 1 has no name. The page has to show only the named
// items and still write the device's own index back.
TEST(PropertyPageTest, AMenuOffersTheDevicesItemsAndSetsTheChosenValue) {
    QTemporaryDir dev;
    QFile node(dev.filePath(QStringLiteral("video0")));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    FakeV4l2 io;
    FakeV4l2::Device device;
    device.card = QStringLiteral("cam");
    device.encodings = {{V4L2_PIX_FMT_YUYV, false, false, {{4, 2}}}};
    device.controls = {{V4L2_CID_POWER_LINE_FREQUENCY,
                        QStringLiteral("Power Line Frequency"),
                        V4L2_CTRL_TYPE_MENU,
                        0,
                        2,
                        0,
                        0,
                        {QStringLiteral("Disabled"), QString(), QStringLiteral("60 Hz")}}};
    io.addDevice("video0", device);
    auto cameras = camera::detail::listV4l2Cameras(dev.path(), io);
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_TRUE(cameras[0]->open());
    QWidget owner;
    QWidget* page = camera::showPropertyPage(*cameras[0], &owner);
    auto* menu = page->findChild<QComboBox*>(QStringLiteral("Power Line Frequency"));
    ASSERT_NE(menu, nullptr);
    // Row 1 of the box is "60 Hz", whose device index is 2, so choosing row 1 must set the control
    // to 2, not to 1.
    ASSERT_EQ(menu->count(), 2) << "the device's hole in the menu is left out";
    EXPECT_EQ(menu->currentText(), QStringLiteral("Disabled"));
    // `activated` is the signal a user's pick emits; setting the current index alone would not
    // emit it.
    emit menu->activated(1);
    EXPECT_EQ(io.controls()[0].value, 2);
    page->close();
}

} // namespace

// The V4L2 source, driven through a stand-in device (there is no capture device on a build
// machine) and, where the system's own calls can be reached without one, through those.
#include "FakeV4l2.h"

#include "EventWait.h"
#include "FramePixels.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>

using camera::Format;
using camera::Frame;
using camera::State;

namespace {

// The grey level of the pixel at (x, y), counted from the top left.
int greyAt(const Frame& frame, int x, int y) {
    // The test pictures carry no colour, so the green channel serves as the grey level.
    return qGreen(pixelOf(frame, x, y));
}

// A YUYV picture without colour whose luma is `luma(x, y)`.
template <class Luma> QByteArray yuyv(int width, int height, Luma luma) {
    // Each pixel takes two bytes: its luma, then a neutral chroma of 128. A 4x2 picture is
    // therefore 16 bytes.
    QByteArray bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes += char(luma(x, y)) + QByteArray(1, char(128));
    return bytes;
}

// H264 is compressed and is not JPEG, so the listing is expected to drop it. YUYV and MJPG remain,
// with two sizes each.
FakeV4l2::Device webcam() {
    FakeV4l2::Device device;
    device.card = QStringLiteral("USB2.0 ZM Camera");
    device.encodings = {
        {V4L2_PIX_FMT_YUYV, false, false, {{4, 2}, {6, 4}}},
        {V4L2_PIX_FMT_H264, true, false, {{1920, 1080}}},
        {V4L2_PIX_FMT_MJPEG, true, true, {{160, 120}, {1280, 720}}},
    };
    // Contrast carries V4L2_CTRL_FLAG_DISABLED, so controls() must leave it out. The menu has a
    // nameless item at index 1 and a value of 1, which controls() is expected to report.
    device.controls = {
        {V4L2_CID_BRIGHTNESS, QStringLiteral("Brightness"), V4L2_CTRL_TYPE_INTEGER, -64, 64, 0, 0, {}},
        {V4L2_CID_CONTRAST,
         QStringLiteral("Contrast"),
         V4L2_CTRL_TYPE_INTEGER,
         0,
         95,
         32,
         V4L2_CTRL_FLAG_DISABLED,
         {}},
        {V4L2_CID_POWER_LINE_FREQUENCY,
         QStringLiteral("Power Line Frequency"),
         V4L2_CTRL_TYPE_MENU,
         0,
         2,
         1,
         0,
         {QStringLiteral("Disabled"), QString(), QStringLiteral("60 Hz")}},
    };
    return device;
}

class V4l2Test : public ::testing::Test {
protected:
    // Every node is created as a plain file so that the directory listing finds it. "videoX" does
    // not fit the video<number> name, video1 is not a capture node, and video10 must sort after
    // video2 by number, although as text it would come first.
    void SetUp() override {
        ASSERT_TRUE(m_dev.isValid());
        for (const char* node : {"video0", "video1", "video2", "video10", "videoX"})
            touch(node);
        FakeV4l2::Device metadata = webcam();
        metadata.card = QStringLiteral("metadata node");
        metadata.capture = false;
        FakeV4l2::Device second = webcam();
        second.card = QStringLiteral("Second");
        second.encodings = {{V4L2_PIX_FMT_YUYV, false, false, {}}};
        // The 70 sizes run from 2x2 to 140x2, more than kMaxFormats.
        for (int i = 1; i <= 70; ++i)
            second.encodings[0].sizes.push_back({2 * i, 2});
        // Devices are added out of number order, so only the listing's own sort can give the
        // expected order.
        m_io.addDevice("video0", webcam());
        m_io.addDevice("video1", metadata);
        m_io.addDevice("video10", second);
        m_io.addDevice("video2", webcam());
        m_io.addDevice("videoX", webcam());
        m_cameras = camera::detail::listV4l2Cameras(m_dev.path(), m_io);
    }

    void touch(const char* name) {
        QFile file(m_dev.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // This is the camera of video0, the first node in number order.
    camera::Camera& cam() { return *m_cameras.front(); }

    // Delivers `bytes` and waits until the camera shows a frame other than `before`.
    Frame next(const QByteArray& bytes, const Frame& before = {}) {
        // Delivery only signals the descriptor. The frame shows up once the event loop runs
        // onReadable, hence the wait. With the default empty `before`, any non-null frame is
        // accepted.
        EXPECT_TRUE(m_io.deliver(bytes));
        Frame frame;
        waitUntil([&] {
            frame = cam().currentFrame();
            return !frame.isNull() && frame.bits != before.bits;
        });
        return frame;
    }

    QTemporaryDir m_dev;
    FakeV4l2 m_io;
    std::vector<std::unique_ptr<camera::Camera>> m_cameras;
};

TEST_F(V4l2Test, ListsCaptureNodesInNumberOrder) {
    ASSERT_EQ(m_cameras.size(), 3u);
    EXPECT_EQ(m_cameras[0]->name(), QStringLiteral("USB2.0 ZM Camera"));
    EXPECT_EQ(m_cameras[1]->name(), QStringLiteral("USB2.0 ZM Camera")) << "video2";
    EXPECT_EQ(m_cameras[2]->name(), QStringLiteral("Second")) << "video10";
    // listV4l2Cameras opens each node to query it and must close every descriptor again.
    EXPECT_EQ(m_io.openDescriptors(), 0) << "listing closes what it opened";
}

// Formats keep the device's encoding order, then its size order, with H264 dropped.
TEST_F(V4l2Test, FormatsAreTheConvertibleEncodingsAndSizesUpToTheLimit) {
    EXPECT_EQ(m_cameras[0]->formats(), (QList<Format>{{QStringLiteral("YUYV"), 4, 2},
                                                      {QStringLiteral("YUYV"), 6, 4},
                                                      {QStringLiteral("MJPG"), 160, 120},
                                                      {QStringLiteral("MJPG"), 1280, 720}}));
    const QList<Format> many = m_cameras[2]->formats();
    ASSERT_EQ(many.size(), camera::kMaxFormats);
    // The 64th size of video10 is 2*64 by 2, so the last kept one is 128x2.
    EXPECT_EQ(many.last(), (Format{QStringLiteral("YUYV"), 128, 2}));
}

TEST_F(V4l2Test, FramesArriveConvertedAndTurned) {
    ASSERT_TRUE(cam().open());
    EXPECT_EQ(cam().state(), State::Open);
    EXPECT_TRUE(cam().currentFrame().isNull()) << "no frame before the device delivers one";
    // The corners trace as follows: (0,0) gives 40, and (3,1) gives 40 + 60 + 100 = 200.
    const auto luma = [](int x, int y) { return 40 + 20 * x + 100 * y; };
    Frame frame = next(yuyv(4, 2, luma));
    ASSERT_EQ(QSize(frame.width, frame.height), QSize(4, 2));
    EXPECT_EQ(greyAt(frame, 0, 0), 40);
    EXPECT_EQ(greyAt(frame, 3, 1), 200);

    // No new buffer is delivered. currentFrame re-packs the cached RGB rows because the rotation
    // changed.
    cam().setRotation(90);
    frame = cam().currentFrame();
    ASSERT_EQ(QSize(frame.width, frame.height), QSize(2, 4));
    // Turning clockwise maps (x, y) of a WxH picture to (H-1-y, x). So (0,0) goes to (1,0), and
    // (3,1) goes to (0,3).
    EXPECT_EQ(greyAt(frame, 1, 0), 40) << "the top left went to the top right";
    EXPECT_EQ(greyAt(frame, 0, 3), 200);
}

TEST_F(V4l2Test, AChosenFormatIsSetAndItsFramesCarryTheirSize) {
    ASSERT_TRUE(cam().open());
    Frame small = next(yuyv(4, 2, [](int, int) { return 50; }));
    // Opening again runs start(), which first releases the buffers and every cached frame.
    ASSERT_TRUE(cam().open({QStringLiteral("YUYV"), 6, 4}));
    EXPECT_EQ(m_io.currentSize(), QSize(6, 4));
    EXPECT_TRUE(cam().currentFrame().isNull()) << "no frame of the old format survives the switch";
    // Passing `small` makes sure the wait cannot settle on the old 4x2 picture.
    const Frame large = next(yuyv(6, 4, [](int, int) { return 90; }), small);
    ASSERT_EQ(QSize(large.width, large.height), QSize(6, 4));
    // The bits hold `height` rows of stride(width) bytes each.
    EXPECT_EQ(large.bits.size(), Frame::stride(6) * 4);
    EXPECT_EQ(greyAt(large, 5, 3), 90);
}

TEST_F(V4l2Test, JpegFramesAreDecoded) {
    ASSERT_TRUE(cam().open({QStringLiteral("MJPG"), 160, 120}));
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    // The blue block covers x 80..159 and y 60..119, so (140,100) is blue and (20,20) stays red.
    // JPEG is lossy, hence the tolerance of 20 per channel.
    QPainter(&picture).fillRect(80, 60, 80, 60, QColor(40, 40, 200));
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&jpeg, "JPEG", 95));
    const Frame frame = next(jpeg.data());
    ASSERT_EQ(QSize(frame.width, frame.height), QSize(160, 120));
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 20 && std::abs(qGreen(a) - qGreen(b)) < 20 &&
               std::abs(qBlue(a) - qBlue(b)) < 20;
    };
    EXPECT_TRUE(near(pixelOf(frame, 20, 20), qRgb(200, 40, 40)));
    EXPECT_TRUE(near(pixelOf(frame, 140, 100), qRgb(40, 40, 200)));
}

// All three buffers are ready before events run, so one pass of onReadable sees them together. The
// 60 buffer is queued back when 70 arrives, 80 is flagged damaged and skipped, and 70 is kept.
TEST_F(V4l2Test, TheNewestFrameWinsAndDamagedBuffersAreSkipped) {
    ASSERT_TRUE(cam().open());
    ASSERT_TRUE(m_io.deliver(yuyv(4, 2, [](int, int) { return 60; })));
    ASSERT_TRUE(m_io.deliver(yuyv(4, 2, [](int, int) { return 70; })));
    ASSERT_TRUE(m_io.deliver(yuyv(4, 2, [](int, int) { return 80; }), V4L2_BUF_FLAG_ERROR));
    EXPECT_TRUE(waitUntil([&] { return !cam().currentFrame().isNull(); }));
    // The extra time lets any later frame arrive, so the check shows that 70 really is the last
    // frame kept.
    serveEvents(20);
    EXPECT_EQ(greyAt(cam().currentFrame(), 0, 0), 70);
    // All four buffers went back to the device.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(m_io.deliver(yuyv(4, 2, [](int, int) { return 1; }))) << i;
}

// start() finds the device's current encoding missing from the listed formats, so it sets the
// first listed one, YUYV 4x2.
TEST_F(V4l2Test, ADefaultFormatThatGivesNoPicturesIsNotUsed) {
    FakeV4l2 io;
    FakeV4l2::Device device = webcam();
    std::swap(device.encodings[0], device.encodings[1]); // the device starts in H264
    io.addDevice("video0", device);
    auto cameras = camera::detail::listV4l2Cameras(m_dev.path(), io);
    ASSERT_TRUE(cameras.front()->open());
    EXPECT_EQ(io.currentEncoding(), quint32(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(io.currentSize(), QSize(4, 2));
}

TEST_F(V4l2Test, AnInterruptedCallIsRepeated) {
    ASSERT_TRUE(cam().open());
    // Exactly one DQBUF fails with EINTR. xioctl repeats the call, so the frame still arrives and
    // the camera stays open.
    m_io.interruptNext(VIDIOC_DQBUF);
    const Frame frame = next(yuyv(4, 2, [](int, int) { return 30; }));
    EXPECT_FALSE(frame.isNull());
    EXPECT_EQ(m_io.interruptedCalls(), 1);
    EXPECT_EQ(cam().state(), State::Open);
}

TEST_F(V4l2Test, RefusedCallsNameTheRequestAndTheReason) {
    m_io.failAlways(VIDIOC_S_FMT, EINVAL);
    // fail() releases everything that start() set up, which is why no descriptor stays open.
    EXPECT_FALSE(cam().open({QStringLiteral("YUYV"), 6, 4}));
    EXPECT_EQ(cam().state(), State::Closed);
    EXPECT_EQ(cam().errorText(), QStringLiteral("VIDIOC_S_FMT: ") + qt_error_string(EINVAL));
    EXPECT_EQ(m_io.openDescriptors(), 0);
    // The device's current encoding, YUYV, is among the listed formats, so start() keeps the
    // device's format as it is.
    EXPECT_TRUE(cam().open()) << "the default format needs no S_FMT";
}

TEST_F(V4l2Test, UnpluggingLosesTheCameraWithoutSpinning) {
    ASSERT_TRUE(cam().open());
    ASSERT_FALSE(next(yuyv(4, 2, [](int, int) { return 30; })).isNull());
    // After unplugging, DQBUF answers ENODEV, which is not EAGAIN, so onReadable calls lose().
    m_io.unplug();
    EXPECT_TRUE(waitUntil([&] { return cam().state() == State::Lost; }));
    EXPECT_EQ(cam().errorText(), QStringLiteral("VIDIOC_DQBUF: ") + qt_error_string(ENODEV));
    EXPECT_TRUE(cam().currentFrame().isNull());
    EXPECT_EQ(m_io.openDescriptors(), 0) << "the device is let go at once";
    const int calls = m_io.dequeueCalls();
    // The notifier is disabled on release, so no further DQBUF calls happen while events are
    // served.
    serveEvents(100);
    EXPECT_EQ(m_io.dequeueCalls(), calls);
    // close() turns Lost into Closed and clears the error text.
    cam().close();
    EXPECT_EQ(cam().state(), State::Closed);
}

TEST_F(V4l2Test, ControlsAreListedAndSet) {
    // controls() reads nothing without an open descriptor.
    EXPECT_TRUE(cam().controls().isEmpty()) << "closed";
    ASSERT_TRUE(cam().open());
    const QList<camera::Control> controls = cam().controls();
    ASSERT_EQ(controls.size(), 2) << "the disabled one is left out";
    EXPECT_EQ(controls[0].name, QStringLiteral("Brightness"));
    EXPECT_EQ(controls[0].kind, camera::Control::Kind::Integer);
    EXPECT_EQ(controls[1].kind, camera::Control::Kind::Menu);
    // The camera keeps the nameless item, so item i still stands for value minimum + i.
    EXPECT_EQ(controls[1].items,
              (QStringList{QStringLiteral("Disabled"), QString(), QStringLiteral("60 Hz")}));
    EXPECT_EQ(controls[1].value, 1);
    EXPECT_TRUE(cam().setControl(V4L2_CID_BRIGHTNESS, 12));
    EXPECT_EQ(m_io.controls()[0].value, 12);
    // 100 lies outside -64..64. The device refuses it with ERANGE, and setControl stores the
    // reason in errorText.
    EXPECT_FALSE(cam().setControl(V4L2_CID_BRIGHTNESS, 100));
    EXPECT_EQ(cam().errorText(), QStringLiteral("VIDIOC_S_CTRL: ") + qt_error_string(ERANGE));
}

TEST(V4l2SystemTest, NodesThatAreNoCaptureDevicesAreLeftOut) {
    QTemporaryDir dev;
    QFile plain(dev.filePath(QStringLiteral("video0")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // The plain file fails SystemIo's character-device check and is skipped silently. /dev/null
    // opens, but QUERYCAP is refused, so it is skipped as well.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dev.filePath(QStringLiteral("video1"))));
    EXPECT_TRUE(camera::detail::listV4l2Cameras(dev.path(), camera::detail::systemIo()).empty());

    QString why;
    const int fd = camera::detail::systemIo().open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_capability caps{};
    // xioctl returns the errno code rather than -1.
    EXPECT_EQ(camera::detail::xioctl(camera::detail::systemIo(), fd, VIDIOC_QUERYCAP, "VIDIOC_QUERYCAP",
                                     &caps, &why),
              ENOTTY);
    EXPECT_EQ(why, QStringLiteral("VIDIOC_QUERYCAP: ") + qt_error_string(ENOTTY));
    camera::detail::systemIo().close(fd);
}

} // namespace

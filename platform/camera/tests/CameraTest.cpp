// The frame layout, the BMP file, saving, and the virtual cameras.
#include "camera.h"
#include "sources.h"

#include "EventWait.h"
#include "FramePixels.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using camera::Format;
using camera::Frame;
using camera::State;

namespace {

// A picture whose every pixel is distinct: red = 10 * (x + 1), green = 10 * (y + 1), blue = 7.
QImage numbered(int width, int height) {
    // Format_RGB888 stores each pixel as R, G, B, so constBits can go to packRgb24 as is, with
    // bytesPerLine, which may include row padding, as the stride.
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(10 * (x + 1), 10 * (y + 1), 7));
    return image;
}

Frame pack(const QImage& image, int rotation) {
    return camera::detail::packRgb24(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                                     rotation);
}

// Traced: pixel (0, 1) has red 10 = 0x0a, green 20 = 0x14, blue 7, and is stored as 07 14 0a.
// Three pixels take 9 bytes, which are padded to 12, and the row y = 1 comes first.
TEST(FrameTest, RowsBottomFirstInBlueGreenRedPaddedToFourBytes) {
    const Frame frame = pack(numbered(3, 2), 0);
    ASSERT_EQ(frame.width, 3);
    ASSERT_EQ(frame.height, 2);
    const QByteArray expected = QByteArray::fromHex("07140a 071414 07141e 000000"   // bottom row (y = 1)
                                                    "070a0a 070a14 070a1e 000000"); // top row (y = 0)
    EXPECT_EQ(frame.bits.toHex(), expected.toHex());
}

// A clockwise turn by 90 makes a 3 × 2 picture 2 × 3. The source's top-left then lands top-right
// at (1, 0), and its bottom-left lands at (0, 0).
TEST(FrameTest, RotationTurnsClockwise) {
    const QImage source = numbered(3, 2);
    struct Case {
        int rotation;
        QSize size;
        // where the source's top-left, top-right and bottom-left pixels end up
        QPoint topLeft, topRight, bottomLeft;
    } cases[] = {
        {0, {3, 2}, {0, 0}, {2, 0}, {0, 1}},
        {90, {2, 3}, {1, 0}, {1, 2}, {0, 0}},
        {180, {3, 2}, {2, 1}, {0, 1}, {2, 0}},
        {270, {2, 3}, {0, 2}, {0, 0}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        const Frame frame = pack(source, c.rotation);
        ASSERT_EQ(QSize(frame.width, frame.height), c.size);
        // The buffer is padded stride times height in every rotation, so a turned frame is
        // re-padded for its new width.
        ASSERT_EQ(frame.bits.size(), Frame::stride(frame.width) * frame.height);
        EXPECT_EQ(pixelOf(frame, c.topLeft.x(), c.topLeft.y()), source.pixel(0, 0));
        EXPECT_EQ(pixelOf(frame, c.topRight.x(), c.topRight.y()), source.pixel(2, 0));
        EXPECT_EQ(pixelOf(frame, c.bottomLeft.x(), c.bottomLeft.y()), source.pixel(0, 1));
    }
}

TEST(FrameTest, BmpFileLoadsAsTheFrame) {
    const QImage source = numbered(5, 3);
    const QImage loaded = QImage::fromData(camera::bmpFile(pack(source, 0)), "BMP");
    ASSERT_EQ(loaded.size(), source.size());
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            EXPECT_EQ(loaded.pixel(x, y), source.pixel(x, y));
    // A null frame gives an empty file, not a header alone.
    EXPECT_TRUE(camera::bmpFile(Frame{}).isEmpty());
}

// Rotation is cut down to a multiple of 90 and wrapped into 0..270: 100 gives 90, 450 gives 90,
// and -1 gives 270. Still has no source at all, so only the base class's handling is exercised.
TEST(FrameTest, CaptionAndRotationSteps) {
    EXPECT_EQ(camera::formatCaption({QStringLiteral("MJPG"), 1280, 720}),
              QStringLiteral("MJPG @ 1280 * 720"));
    struct Case {
        int degrees, rotation;
    } cases[] = {{0, 0}, {90, 90}, {100, 90}, {360, 0}, {450, 90}, {-90, 270}, {-1, 270}};
    class Still final : public camera::Camera {
    public:
        QString name() const override { return {}; }
        QList<Format> formats() override { return {}; }
        bool open() override { return false; }
        bool open(const Format&) override { return false; }
        void close() override {}
        State state() const override { return State::Closed; }
        QString errorText() const override { return {}; }
        Frame currentFrame() override { return {}; }
        QList<camera::Control> controls() override { return {}; }
        bool setControl(quint32, int) override { return false; }
    } still;
    for (const Case& c : cases) {
        still.setRotation(c.degrees);
        EXPECT_EQ(still.rotation(), c.rotation) << c.degrees;
    }
}

// The path is a symbolic link to another file. Writing must put a regular, owner-only file in its
// place and leave the link's target untouched. lstat examines the link path itself rather than
// what it points to.
TEST(FrameTest, PrivateFileReplacesALinkAndIsOwnerOnly) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    QFile other(target);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("keep");
    other.close();
    const QString path = dir.filePath(QStringLiteral("cap_0.bmp"));
    ASSERT_TRUE(QFile::link(target, path));
    ASSERT_TRUE(camera::detail::writePrivateFile(path, "new"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "new");
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
    // Two files: the untouched target and the new file, with no leftover temporary among hidden
    // files either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
    // A missing parent folder makes the write fail.
    EXPECT_FALSE(camera::detail::writePrivateFile(dir.filePath(QStringLiteral("missing/x.bmp")), "x"));
}

// A folder of virtual cameras made by the test.
class VirtualCameraTest : public ::testing::Test {
protected:
    // The temporary folder and everything the test puts in it go away with the fixture.
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    // An empty config writes no camera.txt, leaving the folder's defaults. Pictures are saved as
    // 0.png, 1.png and so on, in list order.
    QString addCamera(const QString& folder, const QString& config, const QList<QImage>& pictures) {
        const QString path = m_root.filePath(folder);
        EXPECT_TRUE(QDir().mkpath(path));
        if (!config.isEmpty()) {
            QFile file(path + QStringLiteral("/camera.txt"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(config.toUtf8());
        }
        for (int i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(pictures[i].save(path + QStringLiteral("/%1.png").arg(i)));
        return path;
    }

    std::vector<std::unique_ptr<camera::Camera>> list() {
        return camera::detail::listVirtualCameras(m_root.path());
    }

    QTemporaryDir m_root;
};

QImage filled(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// Folders are listed by name, a before b before c. In "a", CRLF line ends are accepted, while
// "YUYV 640" (no height) and "YUYV 0 4" (zero width) are dropped. "b" offers 70 formats but keeps
// only kMaxFormats. "c" has no config, so it takes the folder's name and a single RGB3 format at
// its picture's size, 6 × 2.
TEST_F(VirtualCameraTest, ListsFoldersInNameOrderWithNamesAndFormats) {
    QString many = QStringLiteral("name=Many\n");
    for (int i = 1; i <= 70; ++i)
        many += QStringLiteral("format=RGB3 %1 %1\n").arg(i);
    addCamera(QStringLiteral("b"), many, {filled(4, 4, 0)});
    addCamera(QStringLiteral("a"),
              QStringLiteral("name=USB ZM Camera\r\nformat=MJPG 1280 720\nformat=YUYV 640\nformat=YUYV 0 4\n"
                             "format=YUYV 320 240\n"),
              {});
    addCamera(QStringLiteral("c"), {}, {filled(6, 2, 0)});
    const auto cameras = list();
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0]->name(), QStringLiteral("USB ZM Camera"));
    EXPECT_EQ(cameras[0]->formats(),
              (QList<Format>{{QStringLiteral("MJPG"), 1280, 720}, {QStringLiteral("YUYV"), 320, 240}}));
    EXPECT_EQ(cameras[1]->name(), QStringLiteral("Many"));
    EXPECT_EQ(cameras[1]->formats().size(), camera::kMaxFormats);
    EXPECT_EQ(cameras[2]->name(), QStringLiteral("c"));
    EXPECT_EQ(cameras[2]->formats(), QList<Format>{Format({QStringLiteral("RGB3"), 6, 2})});
}

// open() with no format takes the first one listed. Turning by 90 makes 6 × 4 into 4 × 6, with the
// source's top-left at (3, 0).
TEST_F(VirtualCameraTest, PlaysItsPicturesAtTheChosenFormatAndRotation) {
    const QImage picture = numbered(6, 4);
    addCamera(QStringLiteral("cam"), QStringLiteral("format=RGB3 6 4\nformat=RGB3 3 2\n"), {picture});
    auto cameras = list();
    camera::Camera& cam = *cameras[0];
    EXPECT_TRUE(cam.currentFrame().isNull()) << "closed";
    ASSERT_TRUE(cam.open());
    EXPECT_EQ(cam.state(), State::Open);
    Frame frame = cam.currentFrame();
    ASSERT_EQ(QSize(frame.width, frame.height), QSize(6, 4));
    EXPECT_EQ(pixelOf(frame, 5, 3), picture.pixel(5, 3));

    cam.setRotation(90);
    frame = cam.currentFrame();
    ASSERT_EQ(QSize(frame.width, frame.height), QSize(4, 6));
    EXPECT_EQ(pixelOf(frame, 3, 0), picture.pixel(0, 0));

    ASSERT_TRUE(cam.open({QStringLiteral("RGB3"), 3, 2}));
    frame = cam.currentFrame();
    // The 3 × 2 format turned by the kept 90 gives 2 × 3.
    EXPECT_EQ(QSize(frame.width, frame.height), QSize(2, 3)) << "the rotation stays across opens";

    // Asking for a format the camera does not list fails, leaving it closed with an error text.
    EXPECT_FALSE(cam.open({QStringLiteral("RGB3"), 5, 5}));
    EXPECT_EQ(cam.state(), State::Closed);
    EXPECT_FALSE(cam.errorText().isEmpty());
}

// The camera reopens every third step, alternating formats: steps 0..2 use formats[0], 3..5 use
// formats[1], and 6..8 use formats[0] again. Rotation changes every step. The 4 × 4 picture is
// scaled to the open format, so a frame's size comes from the format and the rotation alone.
TEST_F(VirtualCameraTest, FramesAlwaysCarryTheirOwnSizeAcrossSwitches) {
    addCamera(QStringLiteral("cam"), QStringLiteral("format=RGB3 7 3\nformat=RGB3 5 9\n"), {numbered(4, 4)});
    auto cameras = list();
    camera::Camera& cam = *cameras[0];
    const QList<Format> formats = cam.formats();
    for (int step = 0; step < 16; ++step) {
        if (step % 3 == 0) {
            ASSERT_TRUE(cam.open(formats[step % 2]));
        }
        cam.setRotation(step * 90);
        const Frame frame = cam.currentFrame();
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.bits.size(), Frame::stride(frame.width) * frame.height);
        const bool turned = (step * 90) % 180 != 0;
        const Format& open = formats[(step / 3 * 3) % 2];
        EXPECT_EQ(QSize(frame.width, frame.height),
                  turned ? QSize(open.height, open.width) : QSize(open.width, open.height));
    }
}

// interval=40 sets the spacing of picture changes. Seeing blue and then red again proves the
// playback wraps back to the first picture.
TEST_F(VirtualCameraTest, LoopsOverPicturesAndPicksUpNewOnes) {
    const QString folder = addCamera(QStringLiteral("cam"), QStringLiteral("interval=40\n"),
                                     {filled(2, 2, qRgb(255, 0, 0)), filled(2, 2, qRgb(0, 0, 255))});
    auto cameras = list();
    camera::Camera& cam = *cameras[0];
    ASSERT_TRUE(cam.open());
    const auto showing = [&](QRgb colour) { return pixelOf(cam.currentFrame(), 0, 0) == colour; };
    EXPECT_TRUE(waitUntil([&] { return showing(qRgb(0, 0, 255)); }));
    EXPECT_TRUE(waitUntil([&] { return showing(qRgb(255, 0, 0)); }));

    // Something new in front of the camera: both pictures replaced by renaming one into place.
    ASSERT_TRUE(filled(2, 2, qRgb(0, 255, 0)).save(folder + QStringLiteral("/new.png.tmp"), "PNG"));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/0.png")));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/1.png")));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/new.png.tmp"), folder + QStringLiteral("/0.png")));
    // Expected on the very next frame, with no wait, once the old files are gone and the new one
    // is renamed into 0.png.
    EXPECT_TRUE(showing(qRgb(0, 255, 0)));

    // A file that is no picture is not played.
    QFile broken(folder + QStringLiteral("/1.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    // Across five intervals the invalid 1.png is never shown; the green picture stays.
    for (int i = 0; i < 5; ++i, serveEvents(40))
        EXPECT_TRUE(showing(qRgb(0, 255, 0)));
}

// Deleting the folder makes the next frame null and the state Lost, with an error text. close()
// returns the camera to Closed with no error, and reopening fails because the folder is gone.
TEST_F(VirtualCameraTest, AFolderThatGoesAwayLosesTheCamera) {
    const QString folder = addCamera(QStringLiteral("cam"), {}, {filled(2, 2, 0)});
    auto cameras = list();
    camera::Camera& cam = *cameras[0];
    ASSERT_TRUE(cam.open());
    ASSERT_FALSE(cam.currentFrame().isNull());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(cam.currentFrame().isNull());
    EXPECT_EQ(cam.state(), State::Lost);
    EXPECT_FALSE(cam.errorText().isEmpty());
    EXPECT_FALSE(cam.saveFrame(m_root.filePath(QStringLiteral("x.bmp"))));
    cam.close();
    EXPECT_EQ(cam.state(), State::Closed);
    EXPECT_TRUE(cam.errorText().isEmpty());
    EXPECT_FALSE(cam.open());
}

// saveFrame fails while closed. A clockwise turn by 270 makes 3 × 2 into 2 × 3. The source's
// top-left (0, 0) lands at (0, 2), and its bottom-right (2, 1) lands at (1, 0).
TEST_F(VirtualCameraTest, SaveFrameWritesTheTurnedFrame) {
    const QImage picture = numbered(3, 2);
    addCamera(QStringLiteral("cam"), {}, {picture});
    auto cameras = list();
    camera::Camera& cam = *cameras[0];
    const QString path = m_root.filePath(QStringLiteral("cap_0.bmp"));
    EXPECT_FALSE(cam.saveFrame(path)) << "no frame while closed";
    ASSERT_TRUE(cam.open());
    cam.setRotation(270);
    ASSERT_TRUE(cam.saveFrame(path));
    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(2, 3));
    EXPECT_EQ(saved.pixel(0, 2), picture.pixel(0, 0));
    EXPECT_EQ(saved.pixel(1, 0), picture.pixel(2, 1));
}

TEST(CameraListTest, TheSettingChoosesTheVirtualCameras) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("one")));
    // The environment setting points listCameras at the test folder and is removed right after, so
    // later tests do not inherit it.
    qputenv("ORVANE_VIRTUAL_CAMERAS", root.path().toLocal8Bit());
    const auto cameras = camera::listCameras();
    qunsetenv("ORVANE_VIRTUAL_CAMERAS");
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0]->name(), QStringLiteral("one"));
    // A missing folder yields no cameras, not an error.
    EXPECT_TRUE(camera::detail::listVirtualCameras(root.filePath(QStringLiteral("missing"))).empty());
}

} // namespace

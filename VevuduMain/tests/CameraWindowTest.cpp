// The camera window with virtual cameras: the camera and format it opens, rotation, its size,
// capturing by button and Enter in single and multi mode, QR mode, a camera that goes away, and
// the reports it writes to Vevudu.cfg, in order.
#include "CameraRules.h"
#include "DriveRoot.h"
#include "ExchangeFiles.h"
#include "ProgramState.h"
#include "VevuduExchange.h"
#include "codepage.h"
#include "frmAVCap.h"
#include "support/iniOperation.h"

#include "EventWait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vevudu {
namespace {

using Report = std::pair<QString, int>;

// Four coloured quarters, so that a turn shows in any corner.
QImage quarters(int width, int height) {
    // Each quarter takes the rest of an odd side, so every pixel is painted; for 8 × 6 the four
    // blocks are 4 × 3, and tests compare corners such as (0, 0) and (7, 5).
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = width / 2, h = height / 2;
    painter.fillRect(0, 0, w, h, QColor(255, 0, 0));
    painter.fillRect(w, 0, width - w, h, QColor(0, 255, 0));
    painter.fillRect(0, h, w, height - h, QColor(0, 0, 255));
    painter.fillRect(w, h, width - w, height - h, QColor(255, 255, 0));
    return image;
}

// The fixture code is scaled to 200 × 200 on a white 320 × 240 page, the size the QR test expects
// of the saved capture.
QImage qrCode() {
    QImage code(QStringLiteral(QR_FIXTURES "/chinese-quote.png"));
    QImage page(320, 240, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(QRect(60, 20, 200, 200), code);
    return page;
}

class CameraWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cameras.isValid());
        // The variable points the camera list at this test's own folder; it is set before any
        // window exists, as the window lists the cameras in its constructor.
        qputenv("ORVANE_VIRTUAL_CAMERAS", m_cameras.path().toLocal8Bit());
        // State is shared by the whole program, so the flags and captureState left by an earlier
        // test are cleared here.
        State() = {};
    }
    void TearDown() override {
        // The window goes first, while the variable still names the folder, since its destructor
        // releases the devices.
        m_window.reset();
        qunsetenv("ORVANE_VIRTUAL_CAMERAS");
    }

    // A virtual camera in sub-folder `folder`.
    void addCamera(const QString& folder, const QString& name, const QStringList& formats,
                   const QList<QImage>& pictures) {
        // A camera is a sub-folder with camera.txt, holding one name line and one format line per
        // format, and its pictures as 0.png, 1.png and so on.
        const QString path = m_cameras.filePath(folder);
        ASSERT_TRUE(QDir().mkpath(path));
        QString config = QStringLiteral("name=") + name + u'\n';
        for (const QString& format : formats)
            config += QStringLiteral("format=") + format + u'\n';
        QFile file(path + QStringLiteral("/camera.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config.toUtf8());
        for (int i = 0; i < pictures.size(); ++i)
            ASSERT_TRUE(pictures[i].save(path + QStringLiteral("/%1.png").arg(i)));
    }

    // The flags are set before the window is built, because the constructor reads qrFlag when it
    // starts the timers. The writer records every report in m_reports in order and also writes it
    // into the exchange file, so that key() can read it back.
    frmAVCap& open(bool qr = false, bool multi = false) {
        State().qrFlag = qr;
        State().multiFlag = multi;
        m_window = std::make_unique<frmAVCap>(nullptr, [this](const QString& key, int32_t value) {
            m_reports.push_back({key, value});
            WriteIni(exchange::kSection, key, QString::number(value));
        });
        m_closed = std::make_unique<QSignalSpy>(m_window.get(), &frmAVCap::closed);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), kEventWaitMs));
        return *m_window;
    }

    // The frame the window's camera delivers now, waiting for the first one.
    camera::Frame frame() {
        camera::Frame f;
        // Polls the preview until the camera gives a frame, as the first one may not be there yet
        // when the window opens.
        waitUntil([&] { return !(f = dyp::dypGetPreviewImage(m_window->CameraIndex())).isNull(); });
        return f;
    }

    QString exchange(const QString& name) const {
        return m_drive.path() + QStringLiteral("/VevuduTemp/") + name;
    }
    QString key(const QString& name) const { return ReadIni(exchange::kSection, name); }

    DriveRoot m_drive;
    QTemporaryDir m_cameras;
    std::unique_ptr<frmAVCap> m_window;
    std::unique_ptr<QSignalSpy> m_closed;
    std::vector<Report> m_reports;
};

// Of three cameras, the saved name, in other letter case, chooses index 1 over the earlier zm
// name, and the choice is written back as the list shows it.
TEST_F(CameraWindowTest, OpensTheSavedCameraAndRemembersTheChoice) {
    addCamera(QStringLiteral("a"), QStringLiteral("USB ZM Cam"), {}, {quarters(8, 6)});
    addCamera(QStringLiteral("b"), QStringLiteral("Office Cam"), {}, {quarters(8, 6)});
    addCamera(QStringLiteral("c"), QStringLiteral("Desk"), {}, {quarters(8, 6)});
    WriteIni(QStringLiteral("DEVICESET"), QStringLiteral("DVICEID"), QStringLiteral("office cam"));
    frmAVCap& w = open();
    EXPECT_EQ(w.ComboCamera->count(), 3);
    EXPECT_EQ(w.ComboCamera->currentIndex(), 1);
    EXPECT_EQ(w.CameraIndex(), 1);
    EXPECT_EQ(ReadIni(QStringLiteral("DEVICESET"), QStringLiteral("DVICEID")), QStringLiteral("Office Cam"));
    EXPECT_FALSE(frame().isNull()) << "the chosen camera is open";

    // setCurrentIndex alone runs no handler, as the window connects only activated, so the test
    // emits activated itself to stand for the user.
    w.ComboCamera->setCurrentIndex(2);
    emit w.ComboCamera->activated(2);
    EXPECT_EQ(w.CameraIndex(), 2);
    EXPECT_EQ(ReadIni(QStringLiteral("DEVICESET"), QStringLiteral("DVICEID")), QStringLiteral("Desk"));
}

// A name longer than the exchange file gives back is cut the way the file cuts it: the camera
// chosen last is chosen again, also when the cut falls inside a double-byte character.
TEST_F(CameraWindowTest, ACameraWithALongNameIsChosenAgain) {
    addCamera(QStringLiteral("a"), QStringLiteral("First"), {}, {quarters(8, 6)});
    // Camera 1 has a 305-character name and camera 2 a name of 150 double-byte characters; each is
    // chosen, the window is closed and opened again, and the new one must pick the same camera.
    addCamera(QStringLiteral("b"), QStringLiteral("Long ") + QString(300, u'x'), {}, {quarters(8, 6)});
    addCamera(QStringLiteral("c"), QString(150, QChar(0x4E2D)), {}, {quarters(8, 6)});
    for (int chosen : {1, 2}) {
        SCOPED_TRACE(chosen);
        frmAVCap& first = open();
        first.ComboCamera->setCurrentIndex(chosen);
        emit first.ComboCamera->activated(chosen);
        m_window.reset();
        frmAVCap& again = open();
        EXPECT_EQ(again.ComboCamera->currentIndex(), chosen);
        EXPECT_LE(codepage::toAnsi(again.ComboCamera->currentText()).size(), dyp::kMaxCameraNameBytes);
        m_window.reset();
    }
}

// The format lines show as captions such as RGB3 @ 4 * 2. A saved 4 × 2 is selected and opened,
// while a saved 16 × 12 the camera lacks leaves nothing selected and the frames at 8 × 6.
TEST_F(CameraWindowTest, ASavedFormatIsOpenedAndOneThatIsGoneLeavesTheDefault) {
    addCamera(QStringLiteral("a"), QStringLiteral("My Cam"),
              {QStringLiteral("RGB3 8 6"), QStringLiteral("RGB3 4 2")}, {quarters(8, 6)});
    struct Case {
        QString saved;
        int selected;
        QSize size;
    } cases[] = {
        {QStringLiteral("RGB3 @ 4 * 2"), 1, {4, 2}},
        {QStringLiteral("RGB3 @ 16 * 12"), -1, {8, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved.toStdString());
        // XYMyCam is the format key of the camera name My Cam.
        WriteIni(QStringLiteral("DEVICESET"), QStringLiteral("XYMyCam"), c.saved);
        frmAVCap& w = open();
        EXPECT_EQ(w.ComboPreview->count(), 2);
        EXPECT_EQ(w.ComboPreview->currentIndex(), c.selected);
        const camera::Frame f = frame();
        EXPECT_EQ(QSize(f.width, f.height), c.size);
        m_window.reset();
    }
}

// With nothing saved, nothing is selected; choosing index 1 writes its caption under the camera's
// key and reopens the camera at 4 × 2.
TEST_F(CameraWindowTest, ChoosingAFormatOpensItAndRemembersIt) {
    addCamera(QStringLiteral("a"), QStringLiteral("My Cam"),
              {QStringLiteral("RGB3 8 6"), QStringLiteral("RGB3 4 2")}, {quarters(8, 6)});
    frmAVCap& w = open();
    EXPECT_EQ(w.ComboPreview->currentIndex(), -1) << "nothing saved, nothing selected";
    w.ComboPreview->setCurrentIndex(1);
    emit w.ComboPreview->activated(1);
    EXPECT_EQ(ReadIni(QStringLiteral("DEVICESET"), QStringLiteral("XYMyCam")),
              QStringLiteral("RGB3 @ 4 * 2"));
    const camera::Frame f = frame();
    EXPECT_EQ(QSize(f.width, f.height), QSize(4, 2));
}

TEST_F(CameraWindowTest, FourTurnsComeBackToZero) {
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"), {}, {quarters(8, 6)});
    frmAVCap& w = open();
    EXPECT_EQ(w.CommandRotate->text(), QStringLiteral("旋转0°"));
    const QString captions[] = {QStringLiteral("旋转90°"), QStringLiteral("旋转180°"),
                                QStringLiteral("旋转270°"), QStringLiteral("旋转0°")};
    // A quarter turn swaps the sides, so the 8 × 6 picture comes as 6 × 8 at 90 and 270 degrees.
    const QSize sizes[] = {{6, 8}, {8, 6}, {6, 8}, {8, 6}};
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(w.CommandRotate, Qt::LeftButton);
        EXPECT_EQ(w.CommandRotate->text(), captions[i]);
        const camera::Frame f = frame();
        EXPECT_EQ(QSize(f.width, f.height), sizes[i]) << i;
    }
}

// No camera is added, as size and layout do not depend on one. A resize to 300 × 200 is held at
// 600 × 360, and at 900 × 500 the children take the rectangles ResizeLayout gives.
TEST_F(CameraWindowTest, SizeLayoutAndMinimum) {
    frmAVCap& w = open();
    EXPECT_EQ(w.size(), CameraRules::kOpeningSize);
    const QPoint offCentre = w.geometry().center() - w.screen()->availableGeometry().center();
    // The window's own centring is checked, allowing 2 pixels of rounding.
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();
    w.resize(300, 200);
    EXPECT_EQ(w.size(), QSize(600, 360));
    w.resize(900, 500);
    const CameraRules::Layout layout = CameraRules::ResizeLayout({900, 500}, CameraRules::kPanelWidth);
    EXPECT_EQ(w.PicturePreview->geometry(), layout.preview);
    EXPECT_EQ(w.Frame1->geometry(), layout.panel);
}

TEST_F(CameraWindowTest, SingleModeEnterSavesOnePictureReportsAndCloses) {
    const QImage picture = quarters(8, 6);
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"), {}, {picture});
    frmAVCap& w = open();
    ASSERT_TRUE(w.CommandSave->isVisible());
    ASSERT_FALSE(frame().isNull());
    // Enter captures also while the rotate button has the focus.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kEventWaitMs));
    // Enter goes to the focused rotate button; a rotation still at 0 shows that the default
    // capture button took it instead.
    w.CommandRotate->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w.CommandRotate);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(w.Rotation(), 0);
    EXPECT_EQ(m_closed->count(), 1);
    EXPECT_FALSE(w.isVisible());
    const QImage saved(exchange(QStringLiteral("cap_0.bmp")));
    ASSERT_EQ(saved.size(), picture.size());
    EXPECT_EQ(saved.pixel(7, 5), picture.pixel(7, 5));
    EXPECT_EQ(w.PictureResult.pixel(0, 0), picture.pixel(0, 0));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(exchange(QStringLiteral("cap_0.bmp"))).constData(), &st), 0);
    // The capture file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One report that ends the run, in the order that never shows the service a part of it.
    EXPECT_EQ(m_reports, (std::vector<Report>{{QStringLiteral("MS_IDX"), 1},
                                              {QStringLiteral("TSTAT"), 0},
                                              {QStringLiteral("ScanState"), 2}}));
}

TEST_F(CameraWindowTest, MultiModeKeepsTakingPicturesUntilClosed) {
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"), {}, {quarters(8, 6)});
    frmAVCap& w = open(false, true);
    ASSERT_FALSE(frame().isNull());
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(w.CommandSave, Qt::LeftButton);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.CaptureCount(), 3);
    for (const char* name : {"cap_0.bmp", "cap_1.bmp", "cap_2.bmp"})
        EXPECT_TRUE(QFile::exists(exchange(QString::fromLatin1(name)))) << name;
    w.close();
    EXPECT_EQ(m_closed->count(), 1);
    // Each click adds one triple, the count, TSTAT 6 and ScanState 2, and leaves the window open;
    // the close then adds only TSTAT 0.
    std::vector<Report> expected;
    for (int n = 1; n <= 3; ++n)
        expected.insert(
            expected.end(),
            {{QStringLiteral("MS_IDX"), n}, {QStringLiteral("TSTAT"), 6}, {QStringLiteral("ScanState"), 2}});
    expected.push_back({QStringLiteral("TSTAT"), 0});
    EXPECT_EQ(m_reports, expected);
    EXPECT_EQ(key(QStringLiteral("MS_IDX")), QStringLiteral("3"));
}

TEST_F(CameraWindowTest, ClosingBeforeAnyPictureReportsState3) {
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"), {}, {quarters(8, 6)});
    frmAVCap& w = open();
    // Escape is swallowed, so the window stays; the close with no picture writes only ScanState 3
    // and leaves captureState at 3.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible()) << "Escape does not close the window behind the reports' back";
    w.close();
    EXPECT_EQ(m_reports, (std::vector<Report>{{QStringLiteral("ScanState"), 3}}));
    EXPECT_EQ(State().captureState, exchange::ScanState{3});
}

TEST_F(CameraWindowTest, WithoutCamerasTheWindowOffersNothingToCapture) {
    frmAVCap& w = open();
    // Without a camera the list is empty and the capture button hidden, so Enter saves nothing.
    EXPECT_EQ(w.ComboCamera->count(), 0);
    EXPECT_FALSE(w.CommandSave->isVisible());
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_FALSE(QFile::exists(exchange(QStringLiteral("cap_0.bmp"))));
    w.close();
    EXPECT_EQ(m_reports, (std::vector<Report>{{QStringLiteral("ScanState"), 3}}));
}

TEST_F(CameraWindowTest, QRModeCapturesByItselfWhenACodeIsRead) {
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"), {}, {qrCode()});
    // One camera serves single and then multi mode, with m_reports cleared per pass: single mode
    // closes after the first code read, while multi mode stays open, here until a second capture.
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi);
        m_reports.clear();
        frmAVCap& w = open(true, multi);
        EXPECT_FALSE(w.CommandSave->isVisible());
        EXPECT_EQ(w.windowTitle(), QStringLiteral("二维码识别中..."));
        ASSERT_TRUE(waitUntil([&] { return w.CaptureCount() >= (multi ? 2 : 1); }));
        EXPECT_EQ(w.isVisible(), multi);
        EXPECT_TRUE(QImage(exchange(QStringLiteral("cap_0.bmp"))).size() == QSize(320, 240));
        QFile value(exchange(QStringLiteral("QRVals/0.txt")));
        ASSERT_TRUE(value.open(QIODevice::ReadOnly));
        EXPECT_EQ(value.readAll(),
                  QByteArray("[\"\\u626B\\u63CF\\u9875\\\"\\u4E8C\\u7EF4\\u7801\\\"\\u6D4B\\u8BD5\"]\r\n"));
        w.close();
        const std::vector<Report> single{
            {QStringLiteral("MS_IDX"), 1}, {QStringLiteral("TSTAT"), 0}, {QStringLiteral("ScanState"), 2}};
        // In multi mode only the second report is checked, as the number of captures before the
        // close depends on timing.
        if (multi) {
            EXPECT_EQ(m_reports[1], Report(QStringLiteral("TSTAT"), 6));
        } else {
            EXPECT_EQ(m_reports, single);
        }
        m_window.reset();
    }
}

// The camera has a format but no pictures, and a cap_0.bmp with a code lies in the folder; 1600 ms
// covers two 700 ms QR ticks, and still nothing is captured or reported.
TEST_F(CameraWindowTest, QRModeNeverReadsAPictureItDidNotTake) {
    // A camera that has delivered nothing yet, and a picture with a code left from an earlier run.
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"), {QStringLiteral("RGB3 320 240")}, {});
    ASSERT_TRUE(QDir().mkpath(exchange({})));
    ASSERT_TRUE(qrCode().save(exchange(QStringLiteral("cap_0.bmp")), "BMP"));
    frmAVCap& w = open(true, false);
    serveEvents(1600);
    EXPECT_EQ(w.CaptureCount(), 0);
    EXPECT_FALSE(QFile::exists(exchange(QStringLiteral("QRVals/0.txt"))));
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(CameraWindowTest, FramesChangingSizeBetweenCapturesAreSavedWhole) {
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"),
              {QStringLiteral("RGB3 7 3"), QStringLiteral("RGB3 64 48")}, {quarters(8, 6)});
    frmAVCap& w = open(false, true);
    // Format 0 at 0 degrees gives 7 × 3, format 1 turned to 90 gives 48 × 64, format 0 still at 90
    // gives 3 × 7, and format 1 turned to 180 gives 64 × 48.
    const QSize sizes[] = {{7, 3}, {48, 64}, {3, 7}, {64, 48}};
    for (int n = 0; n < 4; ++n) {
        // Another format and another turn between the previews and the capture.
        w.ComboPreview->setCurrentIndex(n % 2);
        emit w.ComboPreview->activated(n % 2);
        if (n % 2) QTest::mouseClick(w.CommandRotate, Qt::LeftButton);
        // 150 ms is more than the 120 ms preview interval, so a preview tick can follow each
        // change.
        serveEvents(150);
        ASSERT_FALSE(frame().isNull());
        QTest::mouseClick(w.CommandSave, Qt::LeftButton);
        ASSERT_EQ(w.CaptureCount(), n + 1);
        EXPECT_EQ(QImage(exchange(QStringLiteral("cap_%1.bmp").arg(n))).size(), sizes[n]) << n;
    }
}

TEST_F(CameraWindowTest, ACameraThatGoesAwayEndsThePreviewWithAMessage) {
    addCamera(QStringLiteral("a"), QStringLiteral("Cam"), {}, {quarters(8, 6)});
    frmAVCap& w = open(false, false);
    ASSERT_FALSE(frame().isNull());
    // Deleting the folder takes the camera away under the open window: the timer stops, a message
    // replaces the picture, Enter captures nothing, and the close reports ScanState 3.
    ASSERT_TRUE(QDir(m_cameras.filePath(QStringLiteral("a"))).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return !w.TimerPreview.isActive(); }));
    EXPECT_FALSE(w.PicturePreview->message().isEmpty());
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_EQ(w.CaptureCount(), 0);
    EXPECT_TRUE(w.isVisible());
    w.close();
    EXPECT_EQ(m_reports, (std::vector<Report>{{QStringLiteral("ScanState"), 3}}));
}

} // namespace
} // namespace vevudu

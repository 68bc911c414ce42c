// The editor's output: the cut rectangle, cap.jpg, the save dialog with its overwrite question and
// the file type by extension, a save that cannot be written, and the clipboard.

#include "CaptureOutput.h"
#include "DriveRoot.h"

#include "EventWait.h"
#include "ModalSteps.h"
#include "TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace pavisto {
namespace {

using namespace CaptureOutput;

TEST(CutRectTest, EdgesRoundAfterTheAdditionHalvesToEven) {
    struct Case {
        QRectF selection;
        QRect cut;
    };
    // Examples: 100.5 and 300.5 round to 100 and 300; in (101.5, 99.5, 0.5, 1) both horizontal
    // edges become 102 and both vertical edges become 100, so the cut is empty; in (10, 20, 2.5,
    // 3.5) the right edge 12.5 becomes 12 and the bottom edge 23.5 becomes 24.
    for (const Case& c :
         {Case{{100, 100, 200, 150}, {100, 100, 200, 150}},
          Case{{100.5, 100.5, 200, 150}, {100, 100, 200, 150}}, Case{{101.5, 99.5, 0.5, 1}, {102, 100, 0, 0}},
          Case{{10, 20, 2.5, 3.5}, {10, 20, 2, 4}}}) {
        EXPECT_EQ(CutRect(c.selection), c.cut) << c.selection.x() << "," << c.selection.y();
    }
}

TEST(SaveNamingTest, ProposedNameAndTypeFromTheExtension) {
    // The name is the prefix followed by yyyyMMddhhmmss with each field zero-padded, as the second
    // case shows.
    EXPECT_EQ(SaveName(QDateTime(QDate(2021, 8, 25), QTime(14, 30, 5))),
              QStringLiteral("Pavisto20210825143005"));
    EXPECT_EQ(SaveName(QDateTime(QDate(2021, 1, 2), QTime(3, 4, 5))),
              QStringLiteral("Pavisto20210102030405"));
    struct Case {
        const char* path;
        const char* type;
    };
    // Only a png or gif suffix, in any case, is kept; jpeg, bmp, no suffix, a suffix without a
    // dot, and an extension on a folder all give jpg.
    for (const Case& c : {Case{"/a/shot.png", "png"}, Case{"/a/shot.PNG", "png"}, Case{"/a/shot.Gif", "gif"},
                          Case{"/a/shot.jpg", "jpg"}, Case{"/a/shot.jpeg", "jpg"}, Case{"/a/shot.bmp", "jpg"},
                          Case{"/a/shot", "jpg"}, Case{"/a/shotgif", "jpg"}, Case{"/a.png/shot", "jpg"}}) {
        EXPECT_EQ(PicTypeFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.type)) << c.path;
    }
}

// A picture with a distinct colour per quadrant, so a cut shows where it came from.
QImage Pattern() {
    // Each quadrant is 100 × 50, so the cut at (50, 25, 100, 50) takes a quarter from each colour.
    QImage image(200, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 100, 50, Qt::red);
    painter.fillRect(100, 0, 100, 50, Qt::green);
    painter.fillRect(0, 50, 100, 50, Qt::blue);
    painter.fillRect(100, 50, 100, 50, Qt::yellow);
    return image;
}

// The leading signature bytes of PNG, GIF and JPEG files, used to tell what format was written
// whatever the file's name.
const QByteArray kPng("\x89PNG", 4);
const QByteArray kGif("GIF8");
const QByteArray kJpeg("\xFF\xD8", 2);

class CaptureOutputTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(saves.isValid()); }

    // cap.jpg lies in the Pavisto folder under the drive root that `drive` provides.
    QString CapJpg() const { return drive.path() + QStringLiteral("/Pavisto/cap.jpg"); }

    DriveRoot drive;
    QTemporaryDir saves;
};

// CutdSave of the pattern in `picType`, the modal windows answered by `steps`.
bool Save(std::deque<ModalSteps::Step> steps, const QString& picType = QStringLiteral("png")) {
    bool saved = false;
    // ModalSteps::Run answers each modal window in turn with `steps` while CutdSave runs, at
    // quality 90.
    ModalSteps::Run(std::move(steps), [&] { saved = CutdSave(nullptr, Pattern(), picType, 90); });
    return saved;
}

TEST_F(CaptureOutputTest, ScrnCapWritesTheCutInThePictureType) {
    const Cut cut = ScrnCap(Pattern(), QRect(50, 25, 100, 50), QStringLiteral("png"), 90);
    EXPECT_EQ(cut.PicCutResult, Pattern().copy(50, 25, 100, 50));
    const QByteArray bytes = bytesOf(CapJpg());
    ASSERT_TRUE(bytes.startsWith(kPng));
    EXPECT_EQ(QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32), cut.PicCutResult);
    // LastImageBase64 holds exactly the bytes written to cap.jpg.
    EXPECT_EQ(cut.LastImageBase64, QString::fromLatin1(bytes.toBase64()));

    for (const auto& [type, magic] :
         {std::pair{"gif", kGif}, std::pair{"", kJpeg}, std::pair{"PNG", kJpeg}}) {
        ScrnCap(Pattern(), QRect(0, 0, 10, 10), QString::fromLatin1(type), 90);
        EXPECT_TRUE(bytesOf(CapJpg()).startsWith(magic)) << type;
    }
}

TEST_F(CaptureOutputTest, SaveDialogAsked) {
    QString proposed;
    const bool saved = Save({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("截屏图像保存为"));
        EXPECT_EQ(dialog->nameFilters(), SaveFilters());
        EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("图像文件(*.png)"));
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("png"));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The proposed name is read from the non-native dialog's line edit; overwriting is
        // confirmed by the program's own question rather than by the dialog.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        proposed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        dialog->reject();
    }});
    EXPECT_FALSE(saved) << "a cancelled dialog saves nothing";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Pavisto\\d{14}$")).match(proposed).hasMatch())
        << proposed.toStdString();
}

TEST_F(CaptureOutputTest, FileTypeComesFromTheChosenName) {
    struct Case {
        const char* picType;
        const char* typed;
        const char* written;
        QByteArray magic;
    };
    // A typed suffix decides the format, and a name without one gets the picType suffix;
    // "shot.bmp" keeps its name but holds JPEG, and "SHOT.PNG" holds PNG.
    for (const Case& c : {Case{"png", "shot.gif", "shot.gif", kGif}, Case{"png", "shot", "shot.png", kPng},
                          Case{"gif", "other", "other.gif", kGif}, Case{"png", "shot.bmp", "shot.bmp", kJpeg},
                          Case{"png", "SHOT.PNG", "SHOT.PNG", kPng}}) {
        ScrnCap(Pattern(), QRect(0, 0, 200, 100), QStringLiteral("png"), 90);
        const QString typed = saves.filePath(QString::fromUtf8(c.typed));
        const bool saved = Save({ModalSteps::ChooseFile(typed)}, QString::fromUtf8(c.picType));
        EXPECT_TRUE(saved) << c.typed;
        EXPECT_TRUE(bytesOf(saves.filePath(QString::fromUtf8(c.written))).startsWith(c.magic)) << c.typed;
        // Saving under another name or type never rewrites cap.jpg, which stays PNG from the
        // ScrnCap call at the top of each pass.
        EXPECT_TRUE(bytesOf(CapJpg()).startsWith(kPng)) << "cap.jpg keeps the run's type";
    }
    // GIF keeps the four flat colours exactly, so the saved picture compares equal to the pattern.
    EXPECT_EQ(QImage(saves.filePath(QStringLiteral("shot.gif"))).convertToFormat(QImage::Format_RGB32),
              Pattern());
}

TEST_F(CaptureOutputTest, ExistingFileIsReplacedOnlyAfterYes) {
    const QString existing = saves.filePath(QStringLiteral("old.png"));
    const QString other = saves.filePath(QStringLiteral("new.png"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    QString question;
    QString shownAgain;
    // Answering No reopens the dialog with the same name and leaves the old file alone; the third
    // step then saves under a new name.
    bool saved = Save({ModalSteps::ChooseFile(existing), ModalSteps::Answer(QMessageBox::No, &question),
                       [&](QWidget* modal) {
                           auto* dialog = qobject_cast<QFileDialog*>(modal);
                           ASSERT_TRUE(dialog);
                           shownAgain = dialog->selectedFiles().value(0);
                           ModalSteps::ChooseFile(other)(modal);
                       }});
    EXPECT_TRUE(saved);
    EXPECT_EQ(question, QStringLiteral("该文件已存在，是否覆盖！"));
    EXPECT_EQ(shownAgain, existing) << "the dialog comes back with the chosen name";
    EXPECT_EQ(bytesOf(existing), QByteArray("keep"));
    EXPECT_TRUE(bytesOf(other).startsWith(kPng));

    // With Yes the existing file is replaced by the PNG.
    saved = Save({ModalSteps::ChooseFile(existing), ModalSteps::Answer(QMessageBox::Yes)});
    EXPECT_TRUE(saved);
    EXPECT_TRUE(bytesOf(existing).startsWith(kPng));
}

TEST_F(CaptureOutputTest, UnwritableFileIsReportedAndNotSaved) {
    // Writing fails because the folder does not exist; the error box must name the path, and no
    // file may be left behind.
    const QString path = saves.filePath(QStringLiteral("missing-folder/shot.png"));
    QString message;
    const bool saved = Save({ModalSteps::ChooseFile(path), ModalSteps::Answer(QMessageBox::Ok, &message)});
    EXPECT_FALSE(saved);
    EXPECT_TRUE(message.contains(path)) << message.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(CaptureOutputTest, CopyPutsTheCutOnTheClipboard) {
    const QImage cut = Pattern().copy(40, 20, 120, 60);
    CopyToClipboard(cut);
    // The clipboard can take time to show the image, so the test polls with waitUntil instead of
    // checking once.
    EXPECT_TRUE(waitUntil(
        [&] { return QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32) == cut; }));
}

} // namespace
} // namespace pavisto

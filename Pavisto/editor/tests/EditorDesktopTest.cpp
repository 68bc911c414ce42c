// The boxes the editor opens, under a real window manager: the editor covers the screen on top of
// every window, and each box it opens (the save dialog, the overwrite question, the warnings) must
// come up above it with the keyboard, or the user faces a dimmed screen that takes no clicks.
#include "EditorFixture.h"

#include "ModalSteps.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>

#include <optional>

using namespace pavisto;
using namespace editortest;

namespace {

constexpr int kSave = 2;

// The colour the screen shows at `global`, as the X server holds it.
QRgb screenPixel(QPoint global) {
    return QGuiApplication::primaryScreen()
               ->grabWindow(0, global.x(), global.y(), 1, 1)
               .toImage()
               .pixel(0, 0) &
           RGB_MASK;
}

} // namespace

class EditorDesktopTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // As the program shows it: maximised, raised and with the keyboard.
        editor->showMaximized();
        editor->raise();
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get(), kEventWaitMs));
        drag({100, 100}, {300, 250});
    }

    // Expects `box` to come up with the keyboard and above the editor: a point just inside its
    // corner shows the box's own pixel on the screen, not the editor's.
    void expectOnTop(QWidget* box) {
        const QPoint inside(4, 4);
        const QRgb own = box->grab(QRect(inside, QSize(1, 1))).toImage().pixel(0, 0) & RGB_MASK;
        const auto shown = [&] {
            const QPoint at = box->mapToGlobal(inside);
            return QApplication::activeWindow() == box && screenPixel(at) == own;
        };
        const bool onTop = waitUntil(shown);
        const QPoint at = box->mapToGlobal(inside);
        EXPECT_TRUE(onTop) << box->metaObject()->className() << " \"" << box->windowTitle().toStdString()
                           << "\": the screen shows " << std::hex << screenPixel(at) << " where the box is "
                           << own << (QApplication::activeWindow() == box ? "" : ", and it has no keyboard");
        ASSERT_NE(editor->Overlay().pixel(at) & RGB_MASK, own) << "the editor looks like the box there";
    }

    // A step that expects the next box on top and then hands it to `then`.
    ModalSteps::Step onTopThen(const ModalSteps::Step& then) {
        return [this, then](QWidget* modal) {
            expectOnTop(modal);
            then(modal);
        };
    }

    QTemporaryDir saves;
};

TEST_F(EditorDesktopTest, SaveDialogAndOverwriteQuestionComeUpOverTheEditor) {
    const QString existing = saves.filePath(QStringLiteral("shot.png"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // No brings the dialog back (on top again); Yes replaces the file and ends the run.
    ModalSteps::Run(
        {onTopThen(ModalSteps::ChooseFile(existing)), onTopThen(ModalSteps::Answer(QMessageBox::No)),
         onTopThen(ModalSteps::ChooseFile(existing)), onTopThen(ModalSteps::Answer(QMessageBox::Yes))},
        [&] { editor->ToolbarCommand(kSave); });
    EXPECT_EQ(reportedCode(), 2);
    EXPECT_EQ(QImage(existing).size(), QSize(200, 150));
}

TEST_F(EditorDesktopTest, WarningsComeUpOverTheEditor) {
    const QString aFile = saves.filePath(QStringLiteral("a-file"));
    ASSERT_TRUE(QFile(aFile).open(QIODevice::WriteOnly));
    struct Case {
        const char* name;
        bool exchangeUnmade; // the exchange folder's drive root lies under a file
        std::deque<ModalSteps::Step> steps;
    };
    const Case cases[] = {
        {"FileNotWritten",
         false,
         {ModalSteps::ChooseFile(saves.filePath(QStringLiteral("no-such-folder/shot.png"))),
          onTopThen(ModalSteps::Answer(QMessageBox::Ok))}},
        // The cut cannot be written to the exchange folder: its box comes before the dialog.
        {"ExchangeFolderNotMade",
         true,
         {onTopThen(ModalSteps::Answer(QMessageBox::Ok)), ModalSteps::CancelDialog()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DriveRoot> unmade;
        if (c.exchangeUnmade) unmade.emplace(aFile + QStringLiteral("/root"));
        ModalSteps::Run(c.steps, [&] { editor->ToolbarCommand(kSave); });
        unmade.reset();
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(reportedCode(), -1);
    }
}

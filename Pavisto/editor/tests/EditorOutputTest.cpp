// The editor's drawing tools and ways out on a real editor window over a known screen: one snapshot
// per drawing, the text box, finish, copy and save with their codes and pictures, the popup menu,
// re-selection and the about box.
#include "EditorFixture.h"

#include "EditorToolbar.h"
#include "FrmMenu.h"
#include "ModalSteps.h"
#include "SelectionController.h"
#include "SelectionView.h"
#include "StylePanel.h"
#include "frmAbout.h"
#include "tools/TextTool.h"

#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using namespace pavisto;
using namespace editortest;

namespace {

// Opaque pure red in QRgb's ARGB layout. The pixel checks expect rectangle strokes, in the working
// image and in every saved cut, to carry exactly this value.
constexpr QRgb kRed = 0xFFFF0000;

// Toolbar buttons.
constexpr int kFinish = 0;
// Indexes passed to ToolbarCommand. The redo test passes 3 directly.
constexpr int kSave = 2;
constexpr int kArrow = 5;
constexpr int kText = 6;
constexpr int kRectangle = 8;

} // namespace

// Every test starts with the editor SetUp opened over the pattern. History holds one snapshot
// then, so a drawing is checked by the count rising to 2.
class EditorOutputTest : public EditorFixture {
protected:
    // The selection (100, 100)–(300, 250).
    void select() { drag({100, 100}, {300, 250}); }

    // A drag in several steps, as a hand makes it.
    void drawDrag(QPoint from, QPoint to) {
        // The five moves land on evenly spaced points, and the last equals `to`. For (150,
        // 140)→(250, 210) they are (170, 154), (190, 168), (210, 182), (230, 196), (250, 210). The
        // tool therefore sees a run of move events, not one jump.
        press(from);
        for (int i = 1; i <= 5; ++i)
            moveTo(from + (to - from) * i / 5);
        release(to);
    }

    // The picture the tools draw into. Pixel checks compare it with PatternColour, so any pixel
    // still showing the screen is "no ink".
    const QImage& working() const { return editor->Picture()->working(); }
    int entries() const { return editor->History().Count(); }
    bool selectionShown() const { return editor->Selection().selectionVisible(); }
    // The text tool's edit box. Its visibility shows whether a text is open.
    QPlainTextEdit* box() const { return editor->TextEdit(); }

    // Opens the text box at `at` with the text tool and types `text` into it.
    void typeText(QPoint at, const QString& text) {
        // A toolbar click commits an open box. The tool is therefore picked only when it isn't
        // already current, and a second typeText call with the text tool active goes straight to
        // the click.
        if (editor->State().ToolName != TextTool::kName) editor->ToolbarCommand(kText);
        // With the text tool, a click opens the box with its top-left at the click point, as the
        // first text test checks.
        click(at);
        ASSERT_TRUE(box()->isVisible());
        QTest::keyClicks(box(), text);
    }

    // True when the working image holds ink other than the screen's pattern inside `area`.
    bool inkIn(const QRect& area) const {
        // Both bounds are inclusive, matching QRect's bottom() = top + height − 1. QRect(140, 130,
        // 130, 100) scans x 140…269 and y 130…229.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (working().pixel(x, y) != PatternColour(x, y)) return true;
            }
        }
        return false;
    }

    // The file that finish, copy and a cancelled save all leave holding the cut, under the drive
    // fixture's folder.
    QImage capJpg() const { return QImage(drive.path() + QStringLiteral("/Pavisto/cap.jpg")); }
    // Crops the rectangle that select() draws, (100, 100) 200 × 150, so a full-screen picture
    // becomes comparable with a cut.
    QImage selectionOf(const QImage& picture) const { return picture.copy(100, 100, 200, 150); }
};

// The drag from (150, 140) to (250, 210) is checked in two phases. Before release, the area it
// covers plus a margin must stay pure pattern and history must stay at one entry. After release,
// there is one new snapshot, the outline is red, and the inside is unfilled.
TEST_F(EditorOutputTest, RectangleDragAddsOneSnapshotAndPreviewsWithoutDrawing) {
    select();
    editor->ToolbarCommand(kRectangle);
    press({150, 140});
    // x runs 160…250 in steps of 10, and y follows the same slope up to (250, 210), which is the
    // release point.
    for (int x = 160; x <= 250; x += 10)
        moveTo({x, 140 + (x - 150) * 7 / 10});
    EXPECT_FALSE(inkIn(QRect(140, 130, 130, 100))) << "the preview reached the picture";
    EXPECT_EQ(entries(), 1);
    release({250, 210});
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(editor->History().HistoryPos(), 2);
    // Red at 149, 150 and 151 on the left edge means the stroke covers at least three pixels
    // across.
    for (QPoint p : {QPoint(150, 170), QPoint(149, 170), QPoint(151, 170), QPoint(250, 170), QPoint(200, 140),
                     QPoint(200, 210)})
        EXPECT_EQ(working().pixel(p), kRed) << p.x() << "," << p.y();
    EXPECT_EQ(working().pixel(200, 170), PatternColour(200, 170));
}

// A right press while the left button drags shows no menu. The right release commits the rectangle
// at the right-release point (220, 200). The later left release at (240, 220) must neither add a
// snapshot nor draw there.
TEST_F(EditorOutputTest, RightReleaseDuringARectangleDragCommitsItThere) {
    select();
    editor->ToolbarCommand(kRectangle);
    press({150, 140});
    moveTo({200, 180});
    press({220, 200}, Qt::RightButton);
    EXPECT_FALSE(editor->Menu()->SCMenu.isVisible()) << "the drag keeps the pointer";
    release({220, 200}, Qt::RightButton);
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(working().pixel(220, 170), kRed);
    EXPECT_EQ(working().pixel(150, 170), kRed);
    release({240, 220});
    EXPECT_EQ(entries(), 2) << "the left release after the commit draws nothing more";
    // The area x 230…259 would hold the right edge if the left release point (240, 220) had been
    // used.
    EXPECT_FALSE(inkIn(QRect(230, 130, 30, 100)));
}

// An empty box closed by a click elsewhere adds nothing. A box holding "Hi" is committed by the
// next toolbar command and inked where it stood, not at the window's corner.
TEST_F(EditorOutputTest, TextBoxCommitsAtItsPlaceAndOnlyWithText) {
    select();
    editor->ToolbarCommand(kText);
    click({150, 150});
    ASSERT_TRUE(box()->isVisible());
    EXPECT_EQ(box()->pos(), QPoint(150, 150));
    click({200, 200});
    EXPECT_FALSE(box()->isVisible());
    EXPECT_EQ(entries(), 1) << "an empty box adds no snapshot";

    typeText({150, 150}, QStringLiteral("Hi"));
    editor->ToolbarCommand(kArrow); // a toolbar click commits the box first
    EXPECT_FALSE(box()->isVisible());
    EXPECT_EQ(entries(), 2);
    EXPECT_TRUE(inkIn(QRect(150, 150, 30, 25)));
    EXPECT_FALSE(inkIn(QRect(0, 0, 100, 100))) << "committed at the box's place, not at the corner";
}

// Shift+Return adds a line inside the box. A plain Return commits both lines and ends drawing.
TEST_F(EditorOutputTest, ShiftEnterMakesTwoLinesAndEnterCommitsThem) {
    select();
    typeText({120, 120}, QStringLiteral("ab"));
    QTest::keyClick(box(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(box(), QStringLiteral("cd"));
    EXPECT_TRUE(box()->isVisible());
    QTest::keyClick(box(), Qt::Key_Return);
    EXPECT_FALSE(box()->isVisible());
    EXPECT_EQ(entries(), 2);
    // One line of the box's font is this tall. The second line's ink is looked for one spacing
    // lower.
    const int line = QFontMetrics(box()->font()).lineSpacing();
    EXPECT_TRUE(inkIn(QRect(120, 120, 40, line)));
    EXPECT_TRUE(inkIn(QRect(120, 120 + line, 40, line)));
    EXPECT_FALSE(editor->State().Drawing);
}

TEST_F(EditorOutputTest, FontSizeThatIsNoNumberKeepsTheLastSize) {
    select();
    editor->ToolbarCommand(kText);
    // The size is set before the box opens.
    editor->PicStyle()->Text1()->setText(QStringLiteral("20"));
    typeText({120, 120}, QStringLiteral("H"));
    // The size changes to a non-number while the box is open, just before Return commits.
    editor->PicStyle()->Text1()->setText(QStringLiteral("abc"));
    QTest::keyClick(box(), Qt::Key_Return);
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(box()->font().pixelSize(), TextTool::FontPixels(20));
    // A capital H of a 27-pixel font reaches further down than a whole 11-point line would.
    EXPECT_TRUE(inkIn(QRect(120, 120 + TextTool::FontPixels(11), 30, 10)));
}

// The rectangle runs from (250, 200) to (400, 300), past the selection's corner at (300, 250). The
// working image keeps its far edge at (400, 280). The cut's pixel (150, 120) is screen pixel (250,
// 220), on the rectangle's left edge. Finish reports code 1 and stores a base64 copy of the
// picture.
TEST_F(EditorOutputTest, FinishCutsTheSelectionOfTheAnnotatedPicture) {
    select();
    editor->ToolbarCommand(kRectangle);
    // Beyond the selection's corner: the drawing stays whole, the cut takes the selection's part.
    drawDrag({250, 200}, {400, 300});
    typeText({120, 110}, QStringLiteral("T"));
    editor->ToolbarCommand(kFinish);
    EXPECT_EQ(reportedCode(), 1);
    EXPECT_TRUE(editor->cutOk);
    EXPECT_EQ(working().pixel(400, 280), kRed);
    EXPECT_TRUE(inkIn(QRect(120, 110, 20, 20))) << "the open text was committed before the cut";
    const QImage cut = capJpg().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(cut, selectionOf(working()));
    EXPECT_EQ(cut.pixel(150, 120), kRed);
    EXPECT_FALSE(Program().LastImageBase64.isEmpty());
}

TEST_F(EditorOutputTest, CopyPutsTheCutWithItsTextOnTheClipboard) {
    select();
    editor->ToolbarCommand(kRectangle);
    drawDrag({150, 140}, {250, 210});
    typeText({120, 110}, QStringLiteral("T"));
    // Recorded so that the check below shows menu item 11 leaves LastButton unchanged.
    const int lastButton = editor->State().LastButton;
    editor->SCM_EM_Click(11);
    EXPECT_EQ(reportedCode(), 3);
    EXPECT_EQ(editor->State().LastButton, lastButton) << "copy is no toolbar command";
    EXPECT_TRUE(inkIn(QRect(120, 110, 20, 20))) << "typed text is part of the copy";
    const QImage cut = selectionOf(working());
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), cut);
    EXPECT_EQ(capJpg().convertToFormat(QImage::Format_RGB32), cut);
}

// The first save is cancelled and the second chooses a path in a folder that doesn't exist. Both
// leave the editor open and report -1. The third, through menu item 12, writes a GIF and reports
// 2. That file's pixel (50, 40) is screen pixel (150, 140), the rectangle's top-left corner.
TEST_F(EditorOutputTest, SaveEndsTheRunOnlyWhenTheFileIsWritten) {
    // The temporary folder and anything saved into it are removed when the test ends.
    QTemporaryDir saves;
    select();
    editor->ToolbarCommand(kRectangle);
    drawDrag({150, 140}, {250, 210});

    // Cancelled: the editor stays, cap.jpg holds the cut already.
    ModalSteps::Run({ModalSteps::CancelDialog()}, [&] { editor->ToolbarCommand(kSave); });
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(reportedCode(), -1);
    EXPECT_EQ(capJpg().convertToFormat(QImage::Format_RGB32), selectionOf(working()));

    // A file that cannot be written: the user is told and the editor stays.
    const QString unwritable = saves.filePath(QStringLiteral("no-such-folder/shot.png"));
    QString message;
    ModalSteps::Run({ModalSteps::ChooseFile(unwritable), ModalSteps::Answer(QMessageBox::Ok, &message)},
                    [&] { editor->ToolbarCommand(kSave); });
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(reportedCode(), -1) << "a failed save reports nothing";
    EXPECT_TRUE(message.contains(unwritable));

    const QString file = saves.filePath(QStringLiteral("shot.gif"));
    ModalSteps::Run({ModalSteps::ChooseFile(file)}, [&] { editor->SCM_EM_Click(12); });
    EXPECT_EQ(reportedCode(), 2);
    EXPECT_TRUE(QFile(file).open(QIODevice::ReadOnly));
    EXPECT_EQ(QImage(file).convertToFormat(QImage::Format_RGB32).pixel(50, 40), kRed);
}

// Each case opens a fresh editor and right-presses. Without a selection, items from 14 up show.
// With a selection, a press outside it shows items from 9 up, and a press inside shows them all.
// Item 10 has an icon in every case.
TEST_F(EditorOutputTest, PopupMenuShowsItsItemsByPlaceAndRunsThem) {
    struct Case {
        bool selected;
        QPoint at;
        int firstShown;
    };
    for (const Case& c :
         {Case{false, {500, 500}, 14}, Case{true, {500, 500}, 9}, Case{true, {200, 200}, 0}}) {
        openEditor();
        if (c.selected) select();
        press(c.at, Qt::RightButton);
        QMenu& menu = editor->Menu()->SCMenu;
        // Waits until the menu is shown, failing the case with its x coordinate if it never is.
        ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); })) << c.at.x();
        for (int i = 0; i < FrmMenu::kItems; ++i)
            EXPECT_EQ(editor->Menu()->SCM_EM[i]->isVisible(), i >= c.firstShown) << i;
        EXPECT_FALSE(editor->Menu()->SCM_EM[10]->icon().isNull());
        menu.close();
        // The right release still follows the closed menu, so the press is paired before the next
        // case.
        release(c.at, Qt::RightButton);
    }
    // Item 10 finishes as the toolbar's finish does.
    editor->Menu()->SCM_EM[10]->trigger();
    // The trigger acts on the last case's editor, whose selection came from select(). The cut must
    // therefore equal that area of the working image.
    EXPECT_EQ(reportedCode(), 1);
    EXPECT_EQ(capJpg().convertToFormat(QImage::Format_RGB32), selectionOf(working()));
}

// Without an open text, menu item 9 hides the selection and goes back to Draw mode. History
// shrinks to the screenshot alone. With an open text, the text is committed and the selection
// stays. Only the history position goes back to 1, so redo can bring the drawings back.
TEST_F(EditorOutputTest, ReselectionDropsTheSelectionUnlessATextIsOpen) {
    select();
    editor->ToolbarCommand(kRectangle);
    drawDrag({150, 140}, {250, 210});
    editor->SCM_EM_Click(9);
    EXPECT_FALSE(selectionShown());
    EXPECT_EQ(editor->State().Mode, SelMode::Draw);
    EXPECT_EQ(entries(), 1);
    EXPECT_FALSE(inkIn(QRect(0, 0, 400, 300)));

    select();
    editor->ToolbarCommand(kRectangle);
    drawDrag({150, 140}, {250, 210});
    typeText({120, 110}, QStringLiteral("T"));
    editor->SCM_EM_Click(9);
    EXPECT_TRUE(selectionShown()) << "the committed text keeps the selection";
    EXPECT_EQ(editor->History().HistoryPos(), 1);
    EXPECT_FALSE(inkIn(QRect(0, 0, 400, 300))) << "the clean screenshot is shown";
    // A single redo shows both the rectangle and the typed text again.
    editor->ToolbarCommand(3); // redo
    EXPECT_EQ(working().pixel(150, 170), kRed);
    EXPECT_TRUE(inkIn(QRect(120, 110, 20, 20)));
}

// Menu item 16 opens the about box modally. After it closes, the editor is still shown with its
// selection, and no run result has been reported.
TEST_F(EditorOutputTest, AboutBoxIsModalAndTheEditorGoesOn) {
    select();
    QString version;
    // The step checks that the modal window is the about box, reads its version label, and closes
    // it, which lets the menu call return.
    ModalSteps::Run({[&](QWidget* modal) {
                        auto* about = qobject_cast<frmAbout*>(modal);
                        ASSERT_TRUE(about) << modal->metaObject()->className();
                        version = about->lblVersion->text();
                        about->close();
                    }},
                    [&] { editor->SCM_EM_Click(16); });
    EXPECT_TRUE(version.startsWith(QStringLiteral("版本 ")));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(reportedCode(), -1);
    EXPECT_TRUE(selectionShown());
}

// Runs that find no picture of the screen: the toolkit gives none (Qt's "minimal" platform, as its
// Wayland platform does) and no screenshot portal can be reached (no session bus). Neither the
// whole-screen capture nor the editor may report or show a picture then.
#include "CaptureArgs.h"
#include "PavistoSvc.h"
#include "ProgramState.h"

#include "DriveRoot.h"
#include "TestFiles.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace pavisto;

TEST(NoScreenPictureTest, TheRunEndsCancelledWithTheReasonAndNoPicture) {
    struct Case {
        const char* mode;
        const char* what;
    };
    const Case cases[] = {
        {"2", "the whole screen"}, {"0", "the editor"}, {"1", "the prompt, then the editor"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveRoot root;
        pavisto::ResetProgramState();
        bool editorOpened = false;
        RunStarters starters;
        starters.editor = [&](PavistoSvc&, const QImage&) -> QWidget* {
            editorOpened = true;
            return nullptr;
        };
        // The prompt's start button at once.
        starters.prompt = [](PavistoSvc& svc) -> QWidget* {
            svc.OpenEditor();
            return nullptr;
        };
        PavistoSvc svc(starters);
        svc.Start(QStringLiteral("/capture %1 %2 #000 0 png").arg(QLatin1String(kCallerMarker), c.mode));
        EXPECT_TRUE(svc.isUnloaded());
        EXPECT_FALSE(editorOpened);
        const QByteArray cfg = bytesOf(root.path() + "/Pavisto/PVX.cfg");
        EXPECT_TRUE(cfg.contains("\nCSTAT=0\r\n") && cfg.contains("\nSTAT=2\r\n")) << cfg.constData();
        EXPECT_TRUE(
            cfg.contains("LERROR=5no picture of the screen: no session bus for the screenshot portal\r\n"))
            << cfg.constData();
        EXPECT_FALSE(QFile::exists(root.path() + "/Pavisto/cap.jpg"));
    }
}

} // namespace

// Pavisto: the screen-capture program the service starts for a page. One run per start: the
// command line says which (see CaptureArgs.h); the result goes to the exchange file PVX.cfg and
// the picture to cap.jpg in the exchange folder.
#include "CaptureArgs.h"
#include "ClipboardKeeper.h"
#include "HTMLCapture.h"
#include "PavistoSvc.h"
#include "ProgramStart.h"
#include "QtTranslation.h"
#include "ScFrm.h"
#include "desktop.h"
#include "frmConfirm.h"
#include "support/FileOperator.h"

#include <QApplication>
#include <QTimer>

#include <memory>

namespace {

QtMessageHandler g_nextHandler = nullptr;

// A run started without OpenGL expects the one warning that the engine's context cannot be made.
void withoutOpenGLWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context"))) return;
    g_nextHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    using namespace pavisto;

    // The command line comes from a web page: no word of it reaches Qt or the web engine, which
    // would take words such as "-platform" or "--no-sandbox" as options of their own.
    const QString commandLine = ProgramStart::CommandLine(argc, argv);
    int qtArgc = 1;

    // Pictures the user saves through the dialog get the user's usual mode.
    FileOperator::SetUserUmask(ProgramStart::KeepCreatedFilesPrivate());

    // Without a display the toolkit could not start at all, and the page would wait for ever. The
    // windows and the screen's picture are the X display's, on a Wayland desktop its Xwayland's:
    // the editor's place over the whole screen and the caller's window need X.
    if (!desktop::displayAvailable()) {
        QCoreApplication app(qtArgc, argv);
        PavistoSvc(RunStarters()).EndWithoutDisplay(commandLine);
        return 0;
    }

    desktop::chooseXPlatform();
    // Only a page capture runs the web engine. Merely loaded, the engine has the application set
    // up a shared OpenGL context, which costs the other runs most of their start-up time on a
    // display without a graphics card; they draw nothing with OpenGL, so they start without it.
    const CaptureArgs args = CaptureArgs::Parse(commandLine);
    if (args.accepted && args.Mode() == exchange::CaptureMode::WebPage)
        HTMLCapture::PrepareProcess();
    else {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        g_nextHandler = qInstallMessageHandler(withoutOpenGLWarning);
    }
    QApplication app(qtArgc, argv);
    // Chinese window names also for a start without a locale (a service that has none).
    ProgramStart::UseUtf8Characters();
    LoadQtTranslation(app);
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationVersion(QStringLiteral(PAVISTO_VERSION));

    std::unique_ptr<HTMLCapture> HTMLCapture1;
    RunStarters starters;
    starters.capturePage = [&HTMLCapture1](const QString& url) {
        if (!HTMLCapture1) HTMLCapture1 = std::make_unique<HTMLCapture>();
        HTMLCapture1->CaptureByUrl(url);
    };
    starters.prompt = [](PavistoSvc& svc) -> QWidget* {
        auto* prompt = new frmConfirm;
        prompt->setWindowFlag(Qt::WindowStaysOnTopHint);
        QObject::connect(prompt, &frmConfirm::startCapture, &svc, [&svc] { svc.OpenEditor(); });
        QObject::connect(prompt, &frmConfirm::cancelled, &svc,
                         [&svc] { svc.Captured(exchange::RunResult::Cancelled, QString()); });
        prompt->showNormal();
        return prompt;
    };
    starters.editor = [](PavistoSvc& svc, const QImage& screen) -> QWidget* {
        auto* editor = new ScFrm(screen);
        editor->C_UC = &svc;
        // On top of every window (its own flag), over the whole screen, with the keyboard.
        editor->showMaximized();
        editor->raise();
        editor->activateWindow();
        return editor;
    };
    PavistoSvc svc(std::move(starters));
    // A picture copied in the run is still served after it, until it is no longer needed.
    ClipboardKeeper keeper(desktop::clipboardManagerPresent);
    QObject::connect(&keeper, &ClipboardKeeper::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&svc, &PavistoSvc::unloaded, &keeper, &ClipboardKeeper::Start, Qt::QueuedConnection);
    QTimer::singleShot(0, &svc, [&svc, commandLine] { svc.Start(commandLine); });
    return app.exec();
}

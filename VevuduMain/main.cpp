// VevuduMain: the scanner and camera program, started by the service with one job on its
// command line.
#include "FrmMain.h"
#include "ProgramStart.h"
#include "QtTranslation.h"
#include "ScanArgs.h"
#include "desktop.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char** argv) {
    ProgramStart::KeepCreatedFilesPrivate();
    const QString commandLine = ProgramStart::CommandLine(argc, argv);
    int qtArgc = 1;
    if (vevudu::JobOf(commandLine) == vevudu::Job::ListSources) {
        QCoreApplication app(qtArgc, argv);
        vevudu::WriteSourceList();
        return 0;
    }
    // Without a display (no graphical session) the scan still runs, with nothing to show. With
    // one, the windows go to the X display, on a Wayland desktop its Xwayland.
    if (!desktop::displayAvailable() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    desktop::chooseXPlatform();
    QApplication app(qtArgc, argv);
    // Chinese window names also for a start without a locale (a service that has none).
    ProgramStart::UseUtf8Characters();
    LoadQtTranslation(app);
    vevudu::FrmMain form(commandLine);
    if (!form.Load()) return 0;
    QObject::connect(&form, &vevudu::FrmMain::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return app.exec();
}

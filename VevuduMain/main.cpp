// VevuduMain: the scanner and camera program, started by the service with one job on its
// command line.
#include "FrmMain.h"
#include "QtTranslation.h"
#include "ScanArgs.h"

#include <QApplication>
#include <QCoreApplication>

#include <sys/stat.h>

int main(int argc, char** argv) {
    // The pages, QR texts and exchange file are the user's alone (the service reads them as root).
    ::umask(077);
    const QString commandLine = vevudu::CommandLineOf(argc, argv);
    if (vevudu::JobOf(commandLine) == vevudu::Job::ListSources) {
        QCoreApplication app(argc, argv);
        vevudu::WriteSourceList();
        return 0;
    }
    // Without a display (no graphical session) the scan still runs, with nothing to show.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LoadQtTranslation(app);
    vevudu::FrmMain form(commandLine);
    if (!form.Load()) return 0;
    QObject::connect(&form, &vevudu::FrmMain::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return app.exec();
}

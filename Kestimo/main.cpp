// Kestimo, the identity-card program: a plug-in of the service's "uc" bridge, started in its
// folder of the data folder with "/find", "/read" or "/close" (see FrmMain.h).
#include "FrmMain.h"

#include "ProgramStart.h"
#include "paths.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv) {
    // Its settings, mailbox and card files hold a person's data.
    ProgramStart::KeepCreatedFilesPrivate();
    const QString commandLine = ProgramStart::CommandLine(argc, argv);
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    const QString folder = paths::programFolder();
    // The reader library writes the card files into the working folder.
    QDir::setCurrent(folder);
    kestimo::FrmMain form(folder);
    if (!form.Load(commandLine)) return 0;
    return app.exec();
}

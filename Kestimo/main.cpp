// Kestimo, the identity-card program: a plug-in of the service's "uc" bridge, started in its
// folder of the data folder with "/find", "/read" or "/close" (see FrmMain.h).
#include "FrmMain.h"

#include "QtTranslation.h"
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <sys/stat.h>

int main(int argc, char** argv) {
    // Its settings, mailbox and card files hold a person's data: they are its user's alone.
    ::umask(S_IRWXG | S_IRWXO);
    QCoreApplication app(argc, argv);
    LoadQtTranslation(app);
    const QString folder = paths::programFolder();
    // The reader library writes the card files into the working folder.
    QDir::setCurrent(folder);
    QStringList words = app.arguments();
    words.removeFirst();
    kestimo::FrmMain form(folder);
    if (!form.Load(words.join(u' '))) return 0;
    return app.exec();
}

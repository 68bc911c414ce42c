// The service program Orvane.

#include "DeviceWiring.h"
#include "FrmMainSvc.h"
#include "NTSvcCtrl.h"
#include "ServiceStartup.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Every component exists before the start-up runs, and lives until the process ends.
    FrmMainSvc form(nullptr);
    WireDeviceControls(form);
    NTSvcCtrl NTSvc;
    if (!RunServiceStartup(form, NTSvc, ServiceArgs(QCoreApplication::arguments().mid(1)))) return 0;
    return QCoreApplication::exec();
}

#include "DeviceWiring.h"

#include "CUCtrl.h"
#include "CommCtrl.h"
#include "FrmMainSvc.h"
#include "PavixCtrl.h"
#include "VevuduCtrl.h"

void WireDeviceControls(FrmMainSvc& form) {
    ComponentEntries& entries = form.Components();

    // Each control goes by its instance name on the main window: Vexor is the serial control
    // (CommCtrl, behind "vexor"), Vevudu the scanner and camera bridge, CUCtrl1 the plug-in bridge
    // and Pavix the screen-capture bridge.
    auto* Vexor = new CommCtrl(&form);
    entries.vexor = [Vexor](httpInfoCtrl& http, const QString& wsDat) {
        return Vexor->DoCommMethod(http, wsDat);
    };
    entries.vexorEvents = [Vexor](httpInfoCtrl& http, const QString& comNo) {
        return Vexor->GetCommEvData(http, comNo);
    };
    QObject::connect(Vexor, &CommCtrl::CommDataIn, &form, &FrmMainSvc::CommDataIn);

    auto* Vevudu = new VevuduCtrl(&form);
    entries.vevudu = [Vevudu](httpInfoCtrl& http, const QString& wsDat) {
        return Vevudu->DoScanMethod(http, wsDat);
    };
    entries.vevuduEvents = [Vevudu] { return Vevudu->GEVTS(); };
    QObject::connect(Vevudu, &VevuduCtrl::ScanStateChange, &form, &FrmMainSvc::ScanStateChange);

    auto* CUCtrl1 = new CUCtrl([&form](httpInfoCtrl& http) { return form.DeferReply(http); }, &form);
    entries.uc = [CUCtrl1](httpInfoCtrl& http, const QString& wsDat) {
        return CUCtrl1->DoUserMethod(http, wsDat);
    };

    auto* Pavix = new PavixCtrl(&form);
    entries.pavisto = [Pavix](httpInfoCtrl& http, const QString& wsDat) {
        return Pavix->DoUserMethod(http, wsDat);
    };
    entries.pavistoEvents = [Pavix] { return Pavix->GEVTS(); };
    QObject::connect(Pavix, &PavixCtrl::ScStateChange, &form, &FrmMainSvc::ScStateChange);
}

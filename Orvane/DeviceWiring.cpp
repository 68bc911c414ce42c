#include "DeviceWiring.h"

#include "CommCtrl.h"
#include "FrmMainSvc.h"

void WireDeviceControls(FrmMainSvc& form) {
    ComponentEntries& entries = form.Components();

    auto* Vexor = new CommCtrl(&form);
    entries.vexor = [Vexor](httpInfoCtrl& http, const QString& wsDat) {
        return Vexor->DoCommMethod(http, wsDat);
    };
    entries.vexorEvents = [Vexor](httpInfoCtrl& http, const QString& comNo) {
        return Vexor->GetCommEvData(http, comNo);
    };
    QObject::connect(Vexor, &CommCtrl::CommDataIn, &form, &FrmMainSvc::CommDataIn);
}

#include "ServiceStartup.h"

#include "Common.h"
#include "FrmMainSvc.h"
#include "NTSvcCtrl.h"
#include "RegEditFuns.h"

QString ServiceArgs(const QStringList& arguments) {
    return arguments.join(u' ');
}

bool RunServiceStartup(FrmMainSvc& form, NTSvcCtrl& NTSvc, const QString& serviceArgs) {
    NTSvc.setServiceName(QStringLiteral("ORVANE"));
    NTSvc.setDescription(QStringLiteral("Web控件服务，web页面连接串口、扫描仪等硬件设备"));
    QObject::connect(&NTSvc, &NTSvcCtrl::Start, &form,
                     [&form](bool& Success) { Success = form.StartListen(); });

    if (serviceArgs == QStringLiteral("/install")) {
        if (NTSvc.Install() == 0) {
            const int started = NTSvc.StartNTService();
            SetupFirewall();
            if (started != 0) {
                Delay(3000);
                NTSvc.StartNTService();
            }
        } else {
            NTSvc.StartNTService();
        }
        return false;
    }
    if (serviceArgs == QStringLiteral("/uninstall")) {
        NTSvc.Uninstall();
        // Also without the service: a rule an earlier removal left open is closed.
        RemoveFirewall();
        Delay(1000);
        return false;
    }
    if (NTSvc.StartAsService() == -1) {
        NTSvc.StartNTService();
        return false;
    }
    // 0: the service listens. -2: it found no port, and the stop timer ends the process.
    return true;
}

// The sub-commands of "vexor" as the dispatcher hands them over, and the poll of "cgevents".
#include "CommCtrl.h"

#include "CommList.h"
#include "HttpData.h"
#include "NumberText.h"
#include "ReplyTime.h"
#include "httpInfoCtrl.h"

namespace {

QString reply(const QString& act, int stat, const QString& members) {
    return QStringLiteral("{\"act\":\"") + act + QStringLiteral("\",\"STAT\":") + QString::number(stat) +
           members + u'}';
}

QString stamped(const QString& act, int stat, const QString& members) {
    return reply(act, stat, members + QStringLiteral(",\"DT\":\"") + ReplyTimeText() + u'"');
}

} // namespace

QString CommCtrl::DoCommMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    const QString command = curHttpInfo.GetPath(1, wsDat).toLower();
    const QString act = curHttpInfo.act(wsDat);
    QString comName = curHttpInfo.Params(QStringLiteral("cn"), wsDat);
    // A number names a COM port: 3 is COM3.
    if (NumberText::read(comName)) comName.prepend(QStringLiteral("COM"));

    if (command == QStringLiteral("open")) {
        int stat = 0;
        const bool opened = OpenComPort(
            comName, curHttpInfo.Params(QStringLiteral("s"), wsDat),
            curHttpInfo.Params(QStringLiteral("dt"), wsDat).trimmed().toLower(), curHttpInfo.WsKey(), stat,
            curHttpInfo.GetLong(QStringLiteral("rto"), wsDat, kDefaultReadTimeout),
            curHttpInfo.GetLong(QStringLiteral("rts"), wsDat, 1) == 1,
            curHttpInfo.Params(QStringLiteral("ct"), wsDat),
            curHttpInfo.isWebsocket() ? curHttpInfo.SocketID() : -1,
            curHttpInfo.GetLong(QStringLiteral("ReciveDelayTime"), wsDat, 0));
        return stamped(act, opened ? 1 : stat, QStringLiteral(",\"message\":\"\""));
    }
    if (command == QStringLiteral("close")) {
        CloseComPort(comName, curHttpInfo.WsKey());
        return stamped(act, 1, QStringLiteral(",\"message\":\"closed\""));
    }
    if (command == QStringLiteral("send")) {
        const int stat = SendComData(comName, curHttpInfo.Params(QStringLiteral("d"), wsDat));
        return stamped(act, stat, QStringLiteral(",\"message\":\"send ok.\""));
    }
    if (command == QStringLiteral("read")) {
        const QString text =
            ReadComData(curHttpInfo.Params(QStringLiteral("coms"), wsDat), curHttpInfo.WsKey());
        return stamped(act, 1, QStringLiteral(",\"data\":\"") + HttpData::JsonEscape(text) + u'"');
    }
    if (command == QStringLiteral("comlist"))
        return stamped(act, 1, QStringLiteral(",\"COMS\":") + CommList::ListComPorts());
    return reply(act, -1, QStringLiteral(",\"msg\":\"no command.\""));
}

QString CommCtrl::GetCommEvData(httpInfoCtrl& curHttpInfo, const QString& comNo) {
    return PortEvent(comNo, curHttpInfo.WsKey());
}

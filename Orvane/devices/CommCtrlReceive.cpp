// The receive path of the serial control: from an element's event to the port's caches and to
// the owner's WebSocket, at once or batched by the receive delay.
#include "CommCtrl.h"

#include "DevuzControl.h"
#include "HttpData.h"
#include "ReplyTime.h"
#include "serial.h"

namespace {

bool isHex(const CommInfo& info) {
    return info.DataType() == QStringLiteral("hex");
}

// Everything cached, for whoever gets the event.
QString takeAll(CommInfo& info) {
    int rid = -1;
    int gCode = 0;
    return info.GetData(QString(), rid, gCode);
}

} // namespace

QString SerialEvent(const QString& port, const QString& data, const QString& state) {
    // Port names come from pages and aliases: escaped like any such text.
    const QString name = HttpData::JsonEscape(port);
    const QString dt = ReplyTimeText();
    // Built in one buffer: the data of a fast port runs to thousands of characters per event.
    QString event;
    event.reserve(96 + 2 * name.size() + data.size() + state.size());
    event += QStringLiteral("{\"act\":\"Vexor-OnDataIn_");
    event += name;
    event += QStringLiteral("\",\"COMN\":\"");
    event += name;
    event += QStringLiteral("\",\"STAT\":1,\"data\":\"");
    event += data;
    event += QStringLiteral("\",\"MSTAT\":\"");
    event += state;
    event += QStringLiteral("\",\"RID\":0,\"DT\":\"");
    event += dt;
    event += QStringLiteral("\"}");
    return event;
}

bool CommCtrl::raiseEvent(CommInfo& info, const QString& dat) {
    int wsIdx = info.WebSocket_id();
    bool wsSend = false;
    emit CommDataIn(dat, wsIdx, wsSend, info.ComIID());
    if (wsIdx != info.WebSocket_id()) info.WebSocket_id(wsIdx);
    return wsSend;
}

void CommCtrl::OnDataIn(int index, const QString& buffer) {
    DevuzControl* element = DevuzElement(index);
    if (!element) return;
    const std::shared_ptr<CommInfo> info = record(element->Tag);
    if (!info) return;
    const QString text = ReceiveConversion(buffer, info->DataType());
    if (!text.isEmpty()) info->ComDataCache(text);
    // Opened over plain HTTP: the text waits for "read" or "cgevents".
    if (info->WebSocket_id() < 1) return;

    const int delay = info->WebSocket_sDelay();
    if (delay < 1) {
        const QString taken = takeAll(*info);
        raiseEvent(*info, SerialEvent(info->ComName(), isHex(*info) ? taken : HttpData::JsonEscape(taken),
                                      QString()));
        return;
    }
    m_batch.Append(QStringLiteral(",%1").arg(index));
    // The tick comes at most one delay after this arrival, and never later than it was due: a
    // steady stream of arrivals must not keep putting it off.
    if (!m_timerSend.isActive() || m_timerSend.remainingTime() > delay) {
        m_timerSend.setInterval(delay);
        m_timerSend.start();
    }
}

void CommCtrl::onTimerSend() {
    m_timerSend.stop();
    const QStringList pieces = m_batch.ToString().split(u',');
    m_batch.Clear();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const DevuzControl* element = DevuzElement(pieces[i].toInt());
        if (!element) continue;
        const std::shared_ptr<CommInfo> info = record(element->Tag);
        if (!info) continue;
        // A port that received several times before the tick went out with its first piece.
        const QString taken = takeAll(*info);
        if (taken.isEmpty()) continue;
        raiseEvent(*info, SerialEvent(info->ComName(), isHex(*info) ? taken : HttpData::JsonEscape(taken),
                                      QString()));
    }
}

void CommCtrl::OnComStateChange(int index, int evv, const QString& mStat) {
    DevuzControl* element = DevuzElement(index);
    if (!element) return;
    const std::shared_ptr<CommInfo> info = record(element->Tag);
    if (!info) return;
    const QString entry = QString::number(evv) + u',' + mStat;
    info->ComStateCache(u';' + entry);
    if (info->WebSocket_id() < 1) return;
    if (raiseEvent(*info, SerialEvent(info->ComName(), QString(), HttpData::JsonEscape(entry)))) {
        int rid = -1;
        int gCode = 0;
        info->GetState(QString(), rid, gCode);
    }
}

void CommCtrl::OnComm(int index) {
    const std::shared_ptr<CommInfo> info = commControlRecord(index);
    serial::MSComm* element = MSCommElement(index);
    if (!info || !element) return;
    switch (element->CommEvent()) {
    case serial::CommEvents::TxFull:
        // The element starts afresh, closed; its port number stays, so that the next open of the
        // record opens the same port.
        element->Reset();
        break;
    case serial::CommEvents::Receive: {
        const QString text = ReceiveConversion(Bytes2HexStr(element->Input()), info->DataType());
        if (!text.isEmpty()) info->ComDataCache(text);
        if (info->WebSocket_id() < 1) return;
        // Sent at once, never batched. Once delivered, the cache goes with it, older text included.
        if (raiseEvent(*info, SerialEvent(info->ComName(), HttpData::JsonEscape(text), QString())))
            takeAll(*info);
        break;
    }
    default:
        break;
    }
}

#include "FrmMainSvc.h"

#include "Common.h"
#include "GUID.h"
#include "MemoryReuse.h"
#include "TGlobal.h"
#include "httpInfoCtrl.h"
#include "net.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <utility>

namespace {

constexpr quint16 kPorts[] = {9132, 8332, 7566, 9666};
const QString kServerName = QStringLiteral("Orvane Web Service;websocket");

// Servings of pending events nested on this thread; they count towards the input depth like waits.
thread_local int t_serveDepth = 0;

QString errorReply(const QString& act) {
    return QStringLiteral("{\"act\":\"") + act + QStringLiteral("\",\"STAT\":-9,\"msg\":\"error command.\"}");
}

} // namespace

FrmMainSvc::FrmMainSvc(QObject* parent) : QObject(parent), m_listener(new net::SocketControl(this)) {
    KeepFreedMemoryForReuse(this);
    // The dispatcher's pauses nest; beyond kMaxInputDepth of them no socket input is taken. The gate
    // holds no state of this object, so it may outlive it.
    net::SetInputGate([] { return DelayDepth() + t_serveDepth <= kMaxInputDepth; });
    connect(m_listener, &net::SocketControl::ConnectionRequest, this, &FrmMainSvc::onConnectionRequest);
}

FrmMainSvc::~FrmMainSvc() = default;

bool FrmMainSvc::StartListen() {
    const QStringList lines = {
        QStringLiteral("HTTP/1.1 200 OK"),
        QStringLiteral("Server: ") + kServerName,
        QStringLiteral("Content-Type: text/html"),
        QStringLiteral("Connection: keep-alive"),
        QStringLiteral("Content-Type: text/html; charset=utf-8"),
        QStringLiteral("Cache-control: no-cache, no-store, max-age=0"),
        QStringLiteral("Access-Control-Allow-Methods: GET, POST, OPTIONS"),
        QStringLiteral("Access-Control-Allow-Origin: *"),
        QStringLiteral(
            "Access-Control-Allow-Headers: Origin, No-Cache, X-Requested-With, If-Modified-Since, Pragma, "
            "Last-Modified, Cache-Control, Expires, Content-Type, X-E4M-With"),
    };
    m_replyHeader = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");

    for (quint16 port : kPorts) {
        m_listener->Close();
        m_listener->SetLocalPort(port);
        if (m_listener->Listen()) return true;
    }
    return false;
}

quint16 FrmMainSvc::ListenPort() const {
    return m_listener->State() == net::StateListening ? m_listener->LocalPort() : 0;
}

int FrmMainSvc::SlotState(int i) const {
    if (i < 1 || i > kSlotCount || !m_wsckWS[i]) return -1;
    return m_wsckWS[i]->State();
}

httpInfoCtrl* FrmMainSvc::RequestObject(int i) const {
    return i >= 1 && i <= kSlotCount ? m_thttpInfo[i] : nullptr;
}

void FrmMainSvc::servePending() {
    ++t_serveDepth;
    QCoreApplication::processEvents();
    --t_serveDepth;
}

// ---- Listener and slots ----

void FrmMainSvc::ensureSlot(int i) {
    if (!m_thttpInfo[i]) {
        auto* http = new httpInfoCtrl(this);
        connect(http, &httpInfoCtrl::WSDataSend, this,
                [this, i](const QByteArray& b) { onWSDataSend(i, b); });
        connect(http, &httpInfoCtrl::WSDataIn, this, [this, i](const QString& t) { onWSDataIn(i, t); });
        m_thttpInfo[i] = http;
    }
    if (!m_wsckWS[i]) {
        auto* sock = new net::SocketControl(this);
        sock->SetLocalPort(0);
        connect(sock, &net::SocketControl::DataArrival, this, [this, i] { onDataArrival(i); });
        connect(sock, &net::SocketControl::SendComplete, this, [this, i] { onSendComplete(i); });
        connect(sock, &net::SocketControl::PeerClosed, this, [this, i] { onPeerClosed(i); });
        connect(sock, &net::SocketControl::Error, this, [this, i] { onError(i); });
        m_wsckWS[i] = sock;
        m_highestSlot = std::max(m_highestSlot, i);
    }
}

void FrmMainSvc::onConnectionRequest(qintptr requestId) {
    int probes = 0;
    bool takeable = false; // a connected plain HTTP slot was met: it can be taken by force
    // The search ends: a round in which every slot holds a connected WebSocket refuses the
    // connection (the socket layer closes it); otherwise the second round takes a slot at the latest.
    for (int visits = 1; visits <= 2 * kSlotCount; ++visits) {
        if (++m_slotCounter > kSlotCount || m_slotCounter < 1) m_slotCounter = 1;
        const int i = m_slotCounter;
        if (!m_wsckWS[i]) {
            ensureSlot(i);
            takeSlot(i, requestId);
            return;
        }
        ensureSlot(i);
        httpInfoCtrl* http = m_thttpInfo[i];
        net::SocketControl* sock = m_wsckWS[i];
        if (http->isWebsocket()) {
            ++probes;
            // A WebSocket the service has closed (after its close frame, or an error) keeps its flag
            // until the slot is taken again; the slot is free, and taking it spares a live connection.
            if (sock->State() != net::StateConnected) {
                takeSlot(i, requestId);
                return;
            }
        } else if (sock->State() != net::StateConnected) {
            takeSlot(i, requestId);
            return;
        } else {
            takeable = true;
            ++probes;
            if (http->IsTimeOut()) sock->Close();
            servePending();
            if (sock->State() == net::StateClosed || probes >= 10) {
                takeSlot(i, requestId);
                return;
            }
        }
        if (visits == kSlotCount && !takeable) return;
    }
}

void FrmMainSvc::takeSlot(int i, qintptr requestId) {
    m_wsckWS[i]->Close();
    servePending();
    m_thttpInfo[i]->Clear();
    ++m_run[i].connection;
    m_run[i].held = false;
    m_run[i].deferred = false;
    m_wsckWS[i]->Accept(requestId);
    Delay(5);
}

// Input of one slot is taken by one pass at a time: bytes that arrive while a pass waits (its
// dispatcher pauses) stay queued in the socket, so replies leave in the order of their requests.
// A pass takes what has arrived when it starts; what came meanwhile is announced again from the
// event loop, so the slots take turns instead of one busy connection holding the others back
// while they wait nested beneath it.
void FrmMainSvc::onDataArrival(int i) {
    SlotRun& run = m_run[i];
    if (run.busy || run.held) return;
    net::SocketControl* sock = m_wsckWS[i];
    httpInfoCtrl* http = m_thttpInfo[i];
    run.busy = true;
    servePass(i, sock, http);
    run.busy = false;
    if (sock->State() == net::StateConnected && sock->BytesReceived() > 0) sock->RequestDataArrival();
}

void FrmMainSvc::servePass(int i, net::SocketControl* sock, httpInfoCtrl* http) {
    const quint64 connection = m_run[i].connection;
    QByteArray bytes = sock->GetData();
    http->setSocketID(i);
    http->pushData(bytes);
    if (m_run[i].connection != connection) return;
    if (http->IsRefused()) {
        sock->Close();
        return;
    }
    if (http->isWebsocket() || http->header().isEmpty() || !http->IsOk()) return;

    const QString reply = DoRequest(*http, QString());
    if (m_run[i].connection != connection) return; // the slot serves another connection now
    if (std::exchange(m_run[i].deferred, false)) return;
    sendPlainReply(i, reply, http->Method() == QStringLiteral("POST"),
                   http->Params(QStringLiteral("callback")));
}

void FrmMainSvc::sendPlainReply(int i, const QString& reply, bool post, const QString& callback) {
    net::SocketControl* sock = m_wsckWS[i];
    const httpInfoCtrl* http = m_thttpInfo[i];
    sock->SendData(http->ResponseBytes(m_replyHeader));
    sock->SendData(http->ResponseBytes(post ? reply : callback + u'(' + reply + u')'));
    Delay(2);
}

int FrmMainSvc::slotOf(const httpInfoCtrl& curHttpInfo) const {
    const int i = curHttpInfo.SocketID();
    return i >= 1 && i <= kSlotCount && m_thttpInfo[i] == &curHttpInfo ? i : 0;
}

FrmMainSvc::LateReply FrmMainSvc::DeferReply(httpInfoCtrl& curHttpInfo) {
    const int i = slotOf(curHttpInfo);
    if (i == 0) return {};
    m_run[i].deferred = true;
    m_run[i].held = true;
    const quint64 connection = m_run[i].connection;
    const bool ws = curHttpInfo.isWebsocket();
    // The request object serves the connection's next request by the time the reply is known.
    const bool post = curHttpInfo.Method() == QStringLiteral("POST");
    const QString callback = ws ? QString() : curHttpInfo.Params(QStringLiteral("callback"));
    return [self = QPointer<FrmMainSvc>(this), i, connection, ws, post, callback](const QString& reply) {
        if (!self || self->m_run[i].connection != connection || !self->m_run[i].held) return;
        self->m_run[i].held = false;
        if (ws) {
            self->m_thttpInfo[i]->wsSend(reply);
        } else {
            self->sendPlainReply(i, reply, post, callback);
        }
        net::SocketControl* sock = self->m_wsckWS[i];
        if (self->m_run[i].connection == connection && sock->State() == net::StateConnected &&
            sock->BytesReceived() > 0)
            sock->RequestDataArrival();
    };
}

void FrmMainSvc::onSendComplete(int i) {
    const quint64 connection = m_run[i].connection;
    Delay(2);
    // A plain HTTP connection ends once its reply is out.
    if (m_run[i].connection == connection && !m_thttpInfo[i]->isWebsocket()) m_wsckWS[i]->Close();
}

void FrmMainSvc::onPeerClosed(int i) {
    m_thttpInfo[i]->Clear();
}

void FrmMainSvc::onError(int i) {
    m_wsckWS[i]->Close();
}

void FrmMainSvc::onWSDataSend(int i, const QByteArray& bytes) {
    net::SocketControl* sock = m_wsckWS[i];
    if (!sock) return;
    sock->SendData(bytes);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x88) sock->Close();
}

void FrmMainSvc::onWSDataIn(int i, const QString& text) {
    if (text.isEmpty()) return;
    const quint64 connection = m_run[i].connection;
    const QString reply = DoRequest(*m_thttpInfo[i], text);
    if (m_run[i].connection != connection) return;
    if (std::exchange(m_run[i].deferred, false)) return;
    m_thttpInfo[i]->wsSend(reply);
}

// ---- Dispatcher ----

QString FrmMainSvc::DoRequest(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    const QString component = curHttpInfo.GetPath(0, wsDat).toLower();
    auto viaEntry = [&](const ComponentEntries::EntryMethod& entry) {
        return entry ? entry(curHttpInfo, wsDat) : QString();
    };
    QString reply;
    if (component == QStringLiteral("tglobal")) {
        reply = DoGlobalMethod(curHttpInfo, wsDat);
    } else if (component == QStringLiteral("vexor")) {
        reply = viaEntry(m_components.vexor);
    } else if (component == QStringLiteral("vevudu")) {
        reply = viaEntry(m_components.vevudu);
    } else if (component == QStringLiteral("uc")) {
        reply = viaEntry(m_components.uc);
    } else if (component == QStringLiteral("pavisto")) {
        reply = viaEntry(m_components.pavisto);
    } else if (component == QStringLiteral("config")) {
        reply = configReply(curHttpInfo, wsDat);
    } else if (component == QStringLiteral("cgevents")) {
        reply = QStringLiteral("{\"act\":\"") + curHttpInfo.act(wsDat) +
                QStringLiteral("\",\"STAT\":1,\"EVDS\":[") + CollectEvents(curHttpInfo) +
                QStringLiteral("]}");
    }
    // An entry that deferred its reply sends it itself, later.
    if (const int i = slotOf(curHttpInfo); i != 0 && m_run[i].deferred) return QString();
    // "fingerprint" and "printer" are reserved words without a component; they fall through here.
    if (reply.isEmpty()) reply = errorReply(curHttpInfo.act(wsDat));
    Delay(5);
    return reply;
}

QString FrmMainSvc::configReply(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    curHttpInfo.setWsKey(NewClientId());
    return QStringLiteral("{\"act\":\"") + curHttpInfo.act(wsDat) +
           QStringLiteral("\",\"STAT\":1,\"msg\":\"ok\",\"PORTNO\":") +
           QString::number(m_listener->LocalPort()) + QStringLiteral(",\"OVLID\":\"") + curHttpInfo.WsKey() +
           QStringLiteral("\"}");
}

QString FrmMainSvc::CollectEvents(httpInfoCtrl& curHttpInfo) {
    QStringList taken;
    const QString evs = curHttpInfo.Params(QStringLiteral("evs"));
    for (const QString& piece : evs.split(u',')) {
        const qsizetype us = piece.indexOf(u'_');
        const QString name = us >= 1 ? piece.left(us) : piece;
        const QString arg = us >= 1 ? piece.mid(us + 1) : QString();
        QString text;
        if (name == QStringLiteral("Vevudu-OnDataIn")) {
            if (m_components.vevuduEvents) text = m_components.vevuduEvents();
        } else if (name == QStringLiteral("Vexor-OnDataIn")) {
            if (m_components.vexorEvents) text = m_components.vexorEvents(curHttpInfo, arg);
        } else if (name == QStringLiteral("Pavisto-OnDataIn")) {
            if (m_components.pavistoEvents) text = m_components.pavistoEvents();
        }
        if (!text.isEmpty()) taken << text;
    }
    return taken.join(u',');
}

// ---- Event routing ----

bool FrmMainSvc::PushToClient(const QString& dat, int& wsIdx, const QString& WsKey) {
    // Only a WebSocket can carry an event: a plain HTTP request with the same client id must not
    // get frames written into its reply.
    auto holdsKey = [&](int i) {
        const httpInfoCtrl* http = m_thttpInfo[i];
        return http && m_wsckWS[i] && http->isWebsocket() && http->WsKey() == WsKey &&
               m_wsckWS[i]->State() == net::StateConnected;
    };
    if (wsIdx >= 1 && wsIdx <= m_highestSlot && holdsKey(wsIdx)) return m_thttpInfo[wsIdx]->wsSend(dat);
    for (int i = 1; i <= m_highestSlot; ++i) {
        if (!holdsKey(i)) continue;
        wsIdx = i;
        return m_thttpInfo[i]->wsSend(dat);
    }
    return false;
}

void FrmMainSvc::CommDataIn(const QString& dat, int& wsIdx, bool& wsSend, const QString& WsKey) {
    wsSend = PushToClient(dat, wsIdx, WsKey);
}

void FrmMainSvc::sendToSlot(int i, const QString& dat) {
    if (i < 1 || i > kSlotCount || !m_thttpInfo[i] || !m_thttpInfo[i]->isWebsocket()) return;
    m_thttpInfo[i]->wsSend(dat);
}

void FrmMainSvc::ScanStateChange(const QString& dat, const QString& /*cid*/, int wsckId) {
    sendToSlot(wsckId, dat);
}

void FrmMainSvc::ScStateChange(const QString& dat, const QString& /*cid*/, int wsckId) {
    sendToSlot(wsckId, dat);
}

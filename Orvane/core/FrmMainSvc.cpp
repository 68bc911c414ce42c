#include "FrmMainSvc.h"

#include "Common.h"
#include "GUID.h"
#include "MemoryReuse.h"
#include "TGlobal.h"
#include "httpInfoCtrl.h"
#include "journal.h"
#include "net.h"

#include "HttpData.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <utility>

namespace {

constexpr quint16 kPorts[] = {9132, 8332, 7566, 9666};
const QString kServerName = QStringLiteral("Orvane Web Service;websocket");
// A plain HTTP connection is closed this long after its reply went out.
constexpr int kCloseAfterReplyMs = 2;

QString errorReply(const QString& act) {
    return QStringLiteral("{\"act\":\"") + act + QStringLiteral("\",\"STAT\":-9,\"msg\":\"error command.\"}");
}

// A JSONP callback is echoed into a reply the browser runs as script: only a plain name (letters,
// digits, "_", "$" and ".") is used; the empty one gives the usual "(...)".
bool plainCallback(const QString& callback) {
    for (QChar c : callback) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'_' || u == u'$' || u == u'.';
        if (!ok) return false;
    }
    return true;
}

// Components put the act text into their replies as received; a quote or a control character in
// it would break the JSON. A reply that begins with the raw act text gets it escaped.
QString withEscapedAct(const QString& reply, const QString& act) {
    const QString escaped = HttpData::JsonEscape(act);
    if (escaped == act) return reply;
    const QString head = QStringLiteral("{\"act\":\"");
    const QString raw = head + act + u'"';
    if (!reply.startsWith(raw)) return reply;
    return head + escaped + u'"' + reply.mid(raw.size());
}

} // namespace

FrmMainSvc::FrmMainSvc(QObject* parent) : QObject(parent), m_listener(new net::SocketControl(this)) {
    KeepFreedMemoryForReuse(this);
    // Handlers that wait for a program or a device nest; beyond kMaxInputDepth of them no socket
    // input is taken. The gate holds no state of this object, so it may outlive it.
    net::SetInputGate([] { return DelayDepth() <= kMaxInputDepth; });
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

    // The journal names the port, for the person who has to find the service, and every port
    // that was passed over, with the reason.
    QStringList refused;
    for (quint16 port : kPorts) {
        m_listener->Close();
        m_listener->SetLocalPort(port);
        if (m_listener->Listen()) {
            QString text = QStringLiteral("Listening on port %1").arg(port);
            if (!refused.isEmpty())
                text += QStringLiteral("; could not bind ") + refused.join(QStringLiteral(", "));
            journal::line(text);
            return true;
        }
        refused.append(QStringLiteral("%1 (%2)").arg(port).arg(m_listener->ErrorString()));
    }
    journal::line(QStringLiteral("No port to listen on: could not bind ") +
                  refused.join(QStringLiteral(", ")));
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
    bool takeable = false; // an idle connected plain HTTP slot was met: it can be taken by force
    // Nothing here serves other events: a slot chosen is taken before any other connection can
    // choose it. The search ends: a round in which every slot holds a connected WebSocket or a
    // request being answered refuses the connection (the socket layer closes it); otherwise the
    // second round takes a slot at the latest.
    for (int visits = 1; visits <= 2 * kSlotCount; ++visits) {
        if (++m_slotCounter > kSlotCount || m_slotCounter < 1) m_slotCounter = 1;
        const int i = m_slotCounter;
        const bool created = m_wsckWS[i] != nullptr;
        ensureSlot(i);
        // A slot whose connection has ended, on either side, is free like any closed one.
        if (!created || m_wsckWS[i]->State() != net::StateConnected) {
            takeSlot(i, requestId);
            return;
        }
        ++probes;
        if (!m_thttpInfo[i]->isWebsocket() && !m_run[i].answering) {
            takeable = true;
            if (m_thttpInfo[i]->IsTimeOut() || probes >= 10) {
                takeSlot(i, requestId);
                return;
            }
        }
        if (visits == kSlotCount && !takeable) return;
    }
}

void FrmMainSvc::takeSlot(int i, qintptr requestId) {
    m_wsckWS[i]->Close();
    m_thttpInfo[i]->Clear();
    const quint64 connection = m_run[i].connection + 1;
    m_run[i] = SlotRun();
    m_run[i].connection = connection;
    m_wsckWS[i]->Accept(requestId);
}

// Input of one slot is taken by one pass at a time, and not while one of its requests is being
// answered: bytes that arrive meanwhile stay queued in the socket, so replies leave in the order
// of their requests. Once the reply is out, what came meanwhile is announced again from the event
// loop, so the slots take turns.
void FrmMainSvc::onDataArrival(int i) {
    SlotRun& run = m_run[i];
    net::SocketControl* sock = m_wsckWS[i];
    httpInfoCtrl* http = m_thttpInfo[i];
    if (inputHeld(i)) return;
    const quint64 connection = run.connection;
    run.reading = true;
    QByteArray bytes = sock->GetData();
    http->setSocketID(i);
    http->pushData(bytes);
    if (run.connection != connection) return; // the slot serves another connection now
    run.reading = false;
    if (http->IsRefused()) {
        endConnection(i, false);
        return;
    }
    if (!http->isWebsocket() && !http->header().isEmpty() && http->IsOk() && !run.answering) answerHttp(i);
    resumeInput(i);
}

void FrmMainSvc::answerHttp(int i) {
    SlotRun& run = m_run[i];
    httpInfoCtrl* http = m_thttpInfo[i];
    const quint64 connection = run.connection;
    run.answering = true;
    const QString reply = DoRequest(*http, QString());
    if (run.connection != connection || std::exchange(run.deferred, false)) return;
    const bool post = http->Method() == QStringLiteral("POST");
    const QByteArray bytes =
        plainReplyBytes(i, reply, post, post ? QString() : http->Params(QStringLiteral("callback")));
    // The slot stays answering until the reply has been handed to the system (onSendComplete).
    QTimer::singleShot(kReplyPauseMs, Qt::PreciseTimer, this, [this, i, connection, bytes] {
        if (m_run[i].connection == connection && roomToSend(i)) m_wsckWS[i]->SendData(bytes);
    });
}

QByteArray FrmMainSvc::plainReplyBytes(int i, const QString& reply, bool post,
                                       const QString& callback) const {
    const httpInfoCtrl* http = m_thttpInfo[i];
    const QString body = post || !plainCallback(callback) ? reply : callback + u'(' + reply + u')';
    return http->ResponseBytes(m_replyHeader) + http->ResponseBytes(body);
}

int FrmMainSvc::slotOf(const httpInfoCtrl& curHttpInfo) const {
    const int i = curHttpInfo.SocketID();
    return i >= 1 && i <= kSlotCount && m_thttpInfo[i] == &curHttpInfo ? i : 0;
}

FrmMainSvc::LateReply FrmMainSvc::DeferReply(httpInfoCtrl& curHttpInfo) {
    const int i = slotOf(curHttpInfo);
    if (i == 0) return {};
    SlotRun& run = m_run[i];
    run.deferred = true;
    const quint64 connection = run.connection;
    const bool ws = curHttpInfo.isWebsocket();
    // The request object may serve the connection's next request by the time the reply is known.
    const bool post = curHttpInfo.Method() == QStringLiteral("POST");
    const QString callback = ws || post ? QString() : curHttpInfo.Params(QStringLiteral("callback"));
    const QString act = run.act;
    return [self = QPointer<FrmMainSvc>(this), i, connection, ws, post, callback, act](const QString& reply) {
        FrmMainSvc* const svc = self.data();
        if (!svc || svc->m_run[i].connection != connection || !svc->m_run[i].answering) return;
        const QString escaped = withEscapedAct(reply, act);
        if (!ws) {
            // The slot stays answering until the reply is out; then the connection closes.
            if (svc->roomToSend(i))
                svc->m_wsckWS[i]->SendData(svc->plainReplyBytes(i, escaped, post, callback));
            return;
        }
        if (svc->roomToSend(i)) svc->m_thttpInfo[i]->wsSend(escaped);
        svc->finishAnswer(i, connection);
    };
}

void FrmMainSvc::onWSDataIn(int i, const QString& text) {
    if (text.isEmpty()) return;
    SlotRun& run = m_run[i];
    httpInfoCtrl* http = m_thttpInfo[i];
    const quint64 connection = run.connection;
    // The next message of this connection is read once this one's reply is out.
    http->PauseMessages();
    run.answering = true;
    const QString reply = DoRequest(*http, text);
    if (run.connection != connection || std::exchange(run.deferred, false)) return;
    QTimer::singleShot(kReplyPauseMs, Qt::PreciseTimer, this, [this, i, connection, reply] {
        if (m_run[i].connection != connection) return;
        if (roomToSend(i)) m_thttpInfo[i]->wsSend(reply);
        finishAnswer(i, connection);
    });
}

void FrmMainSvc::finishAnswer(int i, quint64 connection) {
    if (m_run[i].connection != connection) return;
    m_run[i].answering = false;
    resumeInput(i);
}

// A slot's input waits while a pass reads it, while one of its requests is being answered, and
// while its peer has not read its replies (kSoftSendLimit).
bool FrmMainSvc::inputHeld(int i) const {
    const SlotRun& run = m_run[i];
    return run.reading || run.answering || m_wsckWS[i]->BytesToSend() > kSoftSendLimit;
}

// Reads on where a slot's input was held: the messages already received first, then the socket.
// A peer that has not read its replies yet is heard again once it has (onSendComplete).
void FrmMainSvc::resumeInput(int i) {
    SlotRun& run = m_run[i];
    net::SocketControl* sock = m_wsckWS[i];
    if (inputHeld(i)) return;
    httpInfoCtrl* http = m_thttpInfo[i];
    if (http->isWebsocket()) {
        const quint64 connection = run.connection;
        http->ResumeMessages();
        if (run.connection != connection || run.answering) return;
    }
    if (sock->State() == net::StateConnected && sock->BytesReceived() > 0) sock->RequestDataArrival();
}

bool FrmMainSvc::roomToSend(int i) {
    if (m_wsckWS[i]->BytesToSend() <= kHardSendLimit) return true;
    endConnection(i, true);
    return false;
}

// Nothing of a connection's request is needed once the service has ended the connection: the
// request object lets go of it at once (a body or a message may be megabytes), instead of keeping
// it until the slot takes its next connection.
void FrmMainSvc::endConnection(int i, bool reset) {
    if (reset)
        m_wsckWS[i]->Abort();
    else
        m_wsckWS[i]->Close();
    m_thttpInfo[i]->Clear();
}

void FrmMainSvc::onSendComplete(int i) {
    const quint64 connection = m_run[i].connection;
    if (m_thttpInfo[i]->isWebsocket()) {
        resumeInput(i);
        return;
    }
    // A plain HTTP connection ends once its reply is out.
    QTimer::singleShot(kCloseAfterReplyMs, Qt::PreciseTimer, this, [this, i, connection] {
        if (m_run[i].connection == connection && !m_thttpInfo[i]->isWebsocket()) endConnection(i, false);
    });
}

void FrmMainSvc::onPeerClosed(int i) {
    m_thttpInfo[i]->Clear();
}

void FrmMainSvc::onError(int i) {
    endConnection(i, false);
}

void FrmMainSvc::onWSDataSend(int i, const QByteArray& bytes) {
    net::SocketControl* sock = m_wsckWS[i];
    if (!sock) return;
    sock->SendData(bytes);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x88) endConnection(i, false);
}

// ---- Dispatcher ----

QString FrmMainSvc::DoRequest(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    const QString component = curHttpInfo.GetPath(0, wsDat).toLower();
    const QString act = curHttpInfo.act(wsDat);
    const int slot = slotOf(curHttpInfo);
    if (slot != 0) m_run[slot].act = act; // for a reply the entry may defer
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
        reply = QStringLiteral("{\"act\":\"") + act + QStringLiteral("\",\"STAT\":1,\"EVDS\":[") +
                CollectEvents(curHttpInfo) + QStringLiteral("]}");
    }
    // An entry that deferred its reply sends it itself, later.
    if (slot != 0 && m_run[slot].deferred) return QString();
    // "fingerprint" and "printer" are reserved words without a component; they fall through here.
    if (reply.isEmpty()) return withEscapedAct(errorReply(act), act);
    return withEscapedAct(reply, act);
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
    if (wsIdx >= 1 && wsIdx <= m_highestSlot && holdsKey(wsIdx))
        return roomToSend(wsIdx) && m_thttpInfo[wsIdx]->wsSend(dat);
    for (int i = 1; i <= m_highestSlot; ++i) {
        if (!holdsKey(i)) continue;
        wsIdx = i;
        return roomToSend(i) && m_thttpInfo[i]->wsSend(dat);
    }
    return false;
}

void FrmMainSvc::CommDataIn(const QString& dat, int& wsIdx, bool& wsSend, const QString& WsKey) {
    wsSend = PushToClient(dat, wsIdx, WsKey);
}

void FrmMainSvc::sendToSlot(int i, const QString& dat) {
    if (i < 1 || i > kSlotCount || !m_thttpInfo[i] || !m_thttpInfo[i]->isWebsocket()) return;
    if (roomToSend(i)) m_thttpInfo[i]->wsSend(dat);
}

void FrmMainSvc::ScanStateChange(const QString& dat, const QString& /*cid*/, int wsckId) {
    sendToSlot(wsckId, dat);
}

void FrmMainSvc::ScStateChange(const QString& dat, const QString& /*cid*/, int wsckId) {
    sendToSlot(wsckId, dat);
}

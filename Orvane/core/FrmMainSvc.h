#pragma once
// FrmMainSvc: the service's main object. It owns the listener and the 50 connection slots (a
// socket control and a request object each), answers every complete HTTP request and WebSocket
// message through the dispatcher, and routes the device controls' events to their pages.
// Everything runs on the thread that created it, driven by socket events and timers.

#include "ComponentEntries.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class httpInfoCtrl;
namespace net {
class SocketControl;
}

class FrmMainSvc : public QObject {
    Q_OBJECT
public:
    static constexpr int kSlotCount = 50;
    // Beyond kMaxInputDepth (Common.h) nested waits, no socket input is taken until they unwind;
    // the input stays queued.

    // A reply leaves this long after it was built. The pause runs beside the other slots' work
    // instead of nesting: each slot waits for its own reply only.
    static constexpr int kReplyPauseMs = 5;
    // While more than kSoftSendLimit bytes wait to be sent on a connection, its input is not
    // read (the peer must read first). A connection on which more than kHardSendLimit bytes wait
    // when something more is to be sent is reset: a peer that reads nothing holds no more memory.
    static constexpr qint64 kSoftSendLimit = 4 * 1024 * 1024;
    static constexpr qint64 kHardSendLimit = 64 * 1024 * 1024;

    explicit FrmMainSvc(QObject* parent = nullptr);
    ~FrmMainSvc() override;

    // Builds the fixed reply header and listens, on all addresses, on the first port of 9132,
    // 8332, 7566, 9666 that can be bound; false when none can.
    bool StartListen();

    // The reply to one request: a complete plain HTTP request (wsDat empty) or a WebSocket message.
    // The component is the command's first segment in lower case; "config" and "cgevents" are
    // answered here, the device components through Components(). A component that does not
    // exist or gives no reply answers {"act":"<act>","STAT":-9,"msg":"error command."}. The act
    // text, which components insert as received, leaves JSON-escaped. The listener sends the
    // reply kReplyPauseMs later.
    QString DoRequest(httpInfoCtrl& curHttpInfo, const QString& wsDat);

    // Sends the reply of a request whose entry method answers it later (see DeferReply).
    using LateReply = std::function<void(const QString& reply)>;

    // For an entry method that cannot answer its request before it returns (its turn has not come
    // yet): the request is answered when the returned function is called, once, with the reply
    // text, as a reply at once would have been (framed on a WebSocket, with the header and the
    // JSONP wrapping on plain HTTP, the act text escaped). The entry then returns an empty text
    // and nothing is sent now. Meanwhile the request counts as being answered: the connection's
    // further input waits, so its replies keep their order. The function does nothing when the
    // connection has gone meanwhile. Empty for a request object that belongs to no slot.
    LateReply DeferReply(httpInfoCtrl& curHttpInfo);

    // The pending events named by the request's "evs" parameter (query or POST body), joined by ",".
    QString CollectEvents(httpInfoCtrl& curHttpInfo);

    // Sends an event text to the connected WebSocket whose client key is WsKey, trying slot wsIdx
    // first; wsIdx becomes the slot where it was found. False when no such connection exists.
    bool PushToClient(const QString& dat, int& wsIdx, const QString& WsKey);

    // Event handlers for the device controls.
    // The serial control's event: wsSend becomes whether the event reached a WebSocket of WsKey.
    void CommDataIn(const QString& dat, int& wsIdx, bool& wsSend, const QString& WsKey);
    // The scanner bridge's and the capture bridge's events: sent to slot wsckId when it holds a
    // WebSocket connection, dropped otherwise.
    void ScanStateChange(const QString& dat, const QString& cid, int wsckId);
    void ScStateChange(const QString& dat, const QString& cid, int wsckId);

    // Where device controls plug into the dispatcher.
    ComponentEntries& Components() { return m_components; }

    // The listening port (0 when not listening).
    quint16 ListenPort() const;
    // The fixed header of every plain HTTP reply.
    QString ReplyHeader() const { return m_replyHeader; }

    // The slot handed out last (0 before the first), and the state of slot i's socket (0 closed,
    // 7 connected; -1 for a slot not created yet). For tests and diagnostics.
    int SlotCounter() const { return m_slotCounter; }
    int SlotState(int i) const;
    httpInfoCtrl* RequestObject(int i) const;

private:
    // Per slot, besides its socket and request object.
    struct SlotRun {
        quint64 connection = 0; // counts the connections the slot has taken
        bool reading = false;   // a pass over this slot's input is on the stack
        // A request of this slot is being answered: from its dispatch until its reply has been
        // handed to the system. Such a slot is not idle, and its input waits.
        bool answering = false;
        bool deferred = false; // the request being dispatched was deferred by its entry
        QString act;           // the act text of the request being dispatched
    };

    void ensureSlot(int i);
    void onConnectionRequest(qintptr requestId);
    void takeSlot(int i, qintptr requestId);
    void onDataArrival(int i);
    void answerHttp(int i);
    QByteArray plainReplyBytes(int i, const QString& reply, bool post, const QString& callback) const;
    int slotOf(const httpInfoCtrl& curHttpInfo) const;
    void finishAnswer(int i, quint64 connection);
    bool inputHeld(int i) const;
    void resumeInput(int i);
    bool roomToSend(int i);
    void endConnection(int i, bool reset);
    void onSendComplete(int i);
    void onPeerClosed(int i);
    void onError(int i);
    void onWSDataSend(int i, const QByteArray& bytes);
    void onWSDataIn(int i, const QString& text);
    QString configReply(httpInfoCtrl& curHttpInfo, const QString& wsDat);
    void sendToSlot(int i, const QString& dat);

    net::SocketControl* m_listener = nullptr;
    std::array<net::SocketControl*, kSlotCount + 1> m_wsckWS{};
    std::array<httpInfoCtrl*, kSlotCount + 1> m_thttpInfo{};
    std::array<SlotRun, kSlotCount + 1> m_run{};
    int m_slotCounter = 0;
    int m_highestSlot = 0;
    QString m_replyHeader;
    ComponentEntries m_components;
};

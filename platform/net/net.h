#pragma once
// A TCP socket control in the shape the service's listener is written against: one object is
// either the listener or one connection, driven entirely by events on the thread that owns it.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace net {

// Values of SocketControl::State.
enum SocketState : int {
    StateClosed = 0,
    StateListening = 2,
    StateConnected = 7,
    StateClosing = 8, // the peer has closed; Close() has not been called yet
    StateError = 9,
};

// Decides whether socket input (arrivals, connection requests, closes by the peer) may be handled
// at this moment, on this thread; input that arrives while it says no is held back and raised
// once it says yes again. Checked when input arrives and whenever the thread's event loop is about
// to wait. Without a gate all input is taken at once.
void SetInputGate(std::function<bool()> allowed);

// Raises the input held back so far, when the gate allows it now (called by the event-loop hook).
void deliverHeldInput();

class SocketControl : public QObject {
    Q_OBJECT
public:
    explicit SocketControl(QObject* parent = nullptr);
    ~SocketControl() override;

    // Port to listen on (set before Listen); while listening or connected, the bound local port.
    quint16 LocalPort() const;
    void SetLocalPort(quint16 port);

    // One of SocketState.
    int State() const;

    // Starts listening on LocalPort on all of the machine's addresses (IPv4 and IPv6). False, with
    // ErrorString() set, when the port cannot be bound; the control is then closed.
    bool Listen();

    // Takes the pending connection that a listening control announced with ConnectionRequest, and
    // closes whatever this control held before. False when the request id is unknown (not pending
    // any more). A pending connection that no control accepts before the handlers of its
    // ConnectionRequest return is closed.
    bool Accept(qintptr requestId);

    // Every received byte not read yet; empties the receive queue.
    QByteArray GetData();

    // Number of received bytes waiting for GetData.
    qint64 BytesReceived() const;

    // Raises DataArrival once more, later, from the event loop and subject to the input gate, if
    // received bytes are still waiting then. For a handler that leaves bytes for a later turn.
    void RequestDataArrival();

    // Queues bytes for sending on a connected control; SendComplete follows once everything queued
    // has been handed to the system. Ignored unless connected.
    void SendData(const QByteArray& bytes);

    // Bytes queued with SendData that the system has not taken yet (the peer is not reading).
    qint64 BytesToSend() const;

    // Closes at once as far as this control is concerned (State() is StateClosed on return). A
    // connection's queued bytes still go out before its socket closes: it lingers until the
    // peer closes too, for at most kLingerMs, and of all lingering connections of the thread
    // only the newest kMaxLingering are kept (older ones are reset).
    void Close();

    // Closes at once and resets the connection: queued bytes are dropped and nothing lingers.
    void Abort();

    QString ErrorString() const { return m_error; }

    // Bytes the control keeps received but unread before it stops reading from the system
    // (which then holds the peer back).
    static constexpr qint64 kReadBufferSize = 256 * 1024;
    // How long, and how many, closed connections linger per thread (see Close).
    static constexpr int kLingerMs = 30000;
    static constexpr int kMaxLingering = 64;
    // Connections of this thread lingering now.
    static int LingeringCount();

signals:
    // A listening control has a pending connection; Accept it on some control, by this id.
    void ConnectionRequest(qintptr requestId);
    // Bytes arrived; bytesTotal is what waits for GetData now. Raised again, also nested inside
    // a handler that waits, for each arrival.
    void DataArrival(qint64 bytesTotal);
    // Everything queued with SendData has been handed to the system.
    void SendComplete();
    // The peer closed the connection.
    void PeerClosed();
    // A socket error other than the peer's close.
    void Error(int number, const QString& description);

private:
    friend void deliverHeldInput();
    void onNewConnection();
    void adopt(QTcpSocket* socket);
    void release();
    void raiseArrival();
    void raisePeerClosed();
    void hold();
    void deliverHeld();

    QTcpServer* m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    quint16 m_localPort = 0;
    int m_state = StateClosed;
    bool m_sendCompletePosted = false;
    // Input held back by the gate.
    bool m_heldArrival = false;
    bool m_heldConnections = false;
    bool m_heldPeerClose = false;
    QString m_error;
};

} // namespace net

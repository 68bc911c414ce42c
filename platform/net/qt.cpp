#include "net.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace net {
namespace {

// Connections announced by a listening control and not accepted yet, by request id. Accept may
// be called on any control of the thread, as the listener's slots are separate controls.
thread_local QHash<qintptr, QPointer<QTcpSocket>> t_pending;

// Closed connections still sending their last bytes or waiting for the peer's close, oldest
// first. Each costs a descriptor: a client that opens and drops connections faster than their
// peers close must not use up the process's descriptors.
thread_local QList<QPointer<QTcpSocket>> t_lingering;

// Resets the connection: queued bytes are dropped and the peer sees a reset, not an orderly end.
void dropLingering(QTcpSocket* socket) {
    if (!socket) return; // freed meanwhile
    if (socket->socketDescriptor() >= 0) {
        const struct linger reset { 1, 0 };
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket->abort();
    socket->deleteLater();
}

void linger(QTcpSocket* socket) {
    t_lingering.removeIf([](const QPointer<QTcpSocket>& s) { return s.isNull(); });
    while (t_lingering.size() >= SocketControl::kMaxLingering) {
        QTcpSocket* oldest = t_lingering.takeFirst();
        dropLingering(oldest);
    }
    t_lingering.append(socket);
}

thread_local std::function<bool()> t_gate;
// Controls holding input back, and whether a delivery is already on its way.
thread_local QList<QPointer<SocketControl>> t_held;
thread_local bool t_deliveryPosted = false;
thread_local bool t_hooked = false;

bool inputAllowed() {
    return !t_gate || t_gate();
}

// Held input is delivered from an event of its own, posted when the event loop is about to wait
// at a level where the gate allows input. The posted event may still be taken by a deeper wait;
// the gate is asked again there, and a refusal waits for the next such moment, so nothing spins.
void postDelivery() {
    if (t_deliveryPosted || t_held.isEmpty() || !inputAllowed()) return;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return;
    t_deliveryPosted = true;
    QMetaObject::invokeMethod(
        dispatcher, [] { deliverHeldInput(); }, Qt::QueuedConnection);
}

void hookEventLoop() {
    if (t_hooked) return;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return;
    t_hooked = true;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, &postDelivery);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, &postDelivery);
}

} // namespace

void SetInputGate(std::function<bool()> allowed) {
    t_gate = std::move(allowed);
}

void deliverHeldInput() {
    t_deliveryPosted = false;
    if (!inputAllowed()) return;
    const auto held = std::exchange(t_held, {});
    for (const QPointer<SocketControl>& control : held) {
        if (control) control->deliverHeld();
    }
}

void SocketControl::hold() {
    hookEventLoop();
    if (!t_held.contains(this)) t_held.append(this);
}

void SocketControl::deliverHeld() {
    if (std::exchange(m_heldConnections, false)) onNewConnection();
    if (std::exchange(m_heldArrival, false)) raiseArrival();
    if (std::exchange(m_heldPeerClose, false)) raisePeerClosed();
}

void SocketControl::raiseArrival() {
    QTcpSocket* socket = m_socket.data();
    if (!socket) return;
    if (!inputAllowed()) {
        m_heldArrival = true;
        hold();
        return;
    }
    if (const qint64 n = socket->bytesAvailable(); n > 0) emit DataArrival(n);
}

void SocketControl::raisePeerClosed() {
    if (!inputAllowed() || m_heldArrival) {
        m_heldPeerClose = true;
        hold();
        return;
    }
    emit PeerClosed();
}

SocketControl::SocketControl(QObject* parent) : QObject(parent) {}

SocketControl::~SocketControl() {
    // Nothing lingers past the control's own end: the process may be ending.
    if (QTcpSocket* socket = m_socket.data()) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}

quint16 SocketControl::LocalPort() const {
    if (m_server && m_server->isListening()) return m_server->serverPort();
    if (const QTcpSocket* socket = m_socket.data()) return socket->localPort();
    return m_localPort;
}

void SocketControl::SetLocalPort(quint16 port) {
    m_localPort = port;
}

int SocketControl::State() const {
    return m_state;
}

bool SocketControl::Listen() {
    Close();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &SocketControl::onNewConnection);
    // QHostAddress::Any is the dual-stack address: IPv6 and, mapped, IPv4.
    if (!m_server->listen(QHostAddress::Any, m_localPort)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_error.clear();
    m_state = StateListening;
    return true;
}

void SocketControl::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        if (!inputAllowed()) {
            // The server keeps the connection queued meanwhile.
            m_heldConnections = true;
            hold();
            return;
        }
        QTcpSocket* socket = m_server->nextPendingConnection();
        const qintptr id = socket->socketDescriptor();
        t_pending.insert(id, socket);
        emit ConnectionRequest(id);
        auto it = t_pending.find(id);
        if (it != t_pending.end() && it.value() == socket) {
            // Nobody took it: refuse by closing.
            t_pending.erase(it);
            socket->abort();
            socket->deleteLater();
        }
    }
}

bool SocketControl::Accept(qintptr requestId) {
    auto it = t_pending.find(requestId);
    if (it == t_pending.end()) return false;
    QPointer<QTcpSocket> socket = it.value();
    t_pending.erase(it);
    if (!socket) return false;
    Close();
    adopt(socket);
    return true;
}

void SocketControl::adopt(QTcpSocket* socket) {
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferSize);
    // Replies leave as a series of writes (header, body, frames); without this the last small
    // segment of a reply can wait for the peer's delayed acknowledgement, some 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_state = socket->state() == QAbstractSocket::ConnectedState ? StateConnected : StateClosing;
    m_sendCompletePosted = false;

    // channelReadyRead, unlike readyRead, is raised again for bytes that arrive while a handler of
    // an earlier arrival waits in a nested event loop. Both come from the socket's notifier only,
    // so a wait that excludes socket notifiers takes no input from here either.
    connect(socket, &QIODevice::channelReadyRead, this, [this, socket](int) {
        if (socket == m_socket) raiseArrival();
    });
    connect(socket, &QIODevice::bytesWritten, this, [this, socket](qint64) {
        if (socket != m_socket || m_sendCompletePosted || socket->bytesToWrite() > 0) return;
        // Raised from the event loop, never from inside SendData, as a send-complete
        // notification arrives after the call that queued the bytes.
        m_sendCompletePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this, guard = QPointer<QTcpSocket>(socket)] {
                QTcpSocket* s = guard.data();
                if (!s || s != m_socket) return;
                m_sendCompletePosted = false;
                if (m_state == StateConnected && s->bytesToWrite() == 0) emit SendComplete();
            },
            Qt::QueuedConnection);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError e) {
        // The peer's close shows up as an error first and then as a disconnection; it is
        // reported once, as PeerClosed.
        if (socket != m_socket || e == QAbstractSocket::RemoteHostClosedError) return;
        m_state = StateError;
        emit Error(static_cast<int>(e), socket->errorString());
    });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        if (socket != m_socket || m_state != StateConnected) return;
        m_state = StateClosing;
        raisePeerClosed();
    });

    // Bytes (or a close) that came while the connection waited to be accepted raised nothing here
    // yet; they are announced after Accept returns, as any later arrival would be.
    QMetaObject::invokeMethod(
        this,
        [this, guard = QPointer<QTcpSocket>(socket)] {
            QTcpSocket* s = guard.data();
            if (!s || s != m_socket) return;
            if (s->bytesAvailable() > 0) raiseArrival();
            if (m_state == StateClosing) raisePeerClosed();
        },
        Qt::QueuedConnection);
}

int SocketControl::LingeringCount() {
    t_lingering.removeIf([](const QPointer<QTcpSocket>& s) { return s.isNull(); });
    int count = 0;
    for (const QPointer<QTcpSocket>& s : t_lingering)
        if (s->state() != QAbstractSocket::UnconnectedState) ++count;
    return count;
}

QByteArray SocketControl::GetData() {
    QTcpSocket* socket = m_socket.data();
    return socket ? socket->readAll() : QByteArray();
}

qint64 SocketControl::BytesReceived() const {
    const QTcpSocket* socket = m_socket.data();
    return socket ? socket->bytesAvailable() : 0;
}

void SocketControl::RequestDataArrival() {
    if (!m_socket) return;
    m_heldArrival = true;
    hold();
}

void SocketControl::SendData(const QByteArray& bytes) {
    QTcpSocket* socket = m_socket.data();
    if (!socket || m_state != StateConnected || bytes.isEmpty()) return;
    socket->write(bytes);
}

qint64 SocketControl::BytesToSend() const {
    const QTcpSocket* socket = m_socket.data();
    return socket ? socket->bytesToWrite() : 0;
}

void SocketControl::Close() {
    m_heldConnections = false;
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    release();
    m_state = StateClosed;
}

void SocketControl::Abort() {
    if (QTcpSocket* socket = m_socket.data()) {
        disconnect(socket, nullptr, this, nullptr);
        m_socket = nullptr;
        dropLingering(socket);
    }
    Close();
}

void SocketControl::release() {
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    m_sendCompletePosted = false;
    m_heldArrival = false;
    m_heldPeerClose = false;
    if (!socket) return;
    disconnect(socket, nullptr, this, nullptr);
    // Lingering beyond this control, it is still freed with the application at the latest.
    socket->setParent(QCoreApplication::instance());
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A graceful close: the queued bytes go out, then our side ends (FIN) while whatever the peer
    // still sends is read and dropped, until the peer closes too. Closing with unread input would
    // reset the connection, and the peer could lose the last bytes sent (a close frame, a reply).
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    auto endOutput = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, endOutput);
    QTimer::singleShot(kLingerMs, socket, [socket] { dropLingering(socket); });
    linger(socket);
    socket->readAll();
    endOutput();
}

} // namespace net

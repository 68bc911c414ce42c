#pragma once
// A page's side of a connection to the service, for tests that run the service in the same thread:
// every wait serves the thread's events, so the service answers meanwhile.

#include "EventWait.h"
#include "WsTestFrames.h"

#include <QTcpSocket>

namespace coretest {

class TestClient {
public:
    explicit TestClient(quint16 port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(kEventWaitMs);
        QObject::connect(&m_socket, &QIODevice::readyRead, [this] {
            if (m_reading) m_in += m_socket.readAll();
        });
    }

    // A client that stops reading: what the service sends piles up in the system's buffers.
    void pauseReading() {
        m_reading = false;
        m_socket.setReadBufferSize(1);
    }
    void resumeReading() {
        m_reading = true;
        m_socket.setReadBufferSize(0);
        m_in += m_socket.readAll();
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    QByteArray& received() { return m_in; }

    // True once the service closed the connection.
    bool waitClosed(int ms = kEventWaitMs) {
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }

    // A plain HTTP exchange: everything the service sent until it closed the connection.
    QByteArray request(const QByteArray& raw) {
        send(raw);
        waitClosed();
        return m_in;
    }

    bool upgrade(const QByteArray& path) {
        send("GET " + path +
             " HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        if (!waitUntil([this] { return m_in.contains("\r\n\r\n"); })) return false;
        const bool ok = m_in.startsWith("HTTP/1.1 101 ");
        m_in.remove(0, m_in.indexOf("\r\n\r\n") + 4);
        return ok;
    }

    void sendText(const QString& text) { send(wstest::clientFrame(1, text.toUtf8())); }

    // The next frame the service sent, or a frame with firstByte -1 after the time-out.
    wstest::Frame nextFrame(int ms = kEventWaitMs) {
        wstest::Frame out{-1, {}};
        waitUntil(
            [&] {
                if (m_frames.isEmpty()) m_frames += wstest::takeFrames(m_in);
                return !m_frames.isEmpty();
            },
            ms);
        if (!m_frames.isEmpty()) out = m_frames.takeFirst();
        return out;
    }

    // The next text message, its fragments joined; empty after the time-out.
    QString nextMessage(int ms = kEventWaitMs) {
        QByteArray payload;
        for (;;) {
            const wstest::Frame f = nextFrame(ms);
            if (f.firstByte < 0) return QString();
            payload += f.payload;
            if (f.firstByte & 0x80) return QString::fromUtf8(payload);
        }
    }

private:
    QTcpSocket m_socket;
    bool m_reading = true;
    QByteArray m_in;
    QList<wstest::Frame> m_frames;
};

} // namespace coretest

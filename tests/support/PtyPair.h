#pragma once
// A pseudo-terminal pair for serial-port tests: the device end (a terminal like any serial
// port, registered under a port name through ORVANE_PORT_ALIASES) and the peer end, which plays
// the device on the other side of the cable.

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

class PtyPair {
public:
    PtyPair() {
        m_peer = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_peer < 0 || ::grantpt(m_peer) != 0 || ::unlockpt(m_peer) != 0) return;
        char name[128];
        if (::ptsname_r(m_peer, name, sizeof name) == 0) m_device = QString::fromLocal8Bit(name);
    }
    ~PtyPair() { closePeer(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool valid() const { return m_peer >= 0 && !m_device.isEmpty(); }
    int peer() const { return m_peer; }
    // The device end's path, e.g. /dev/pts/4.
    QString device() const { return m_device; }

    // Writes all of `bytes` to the peer end, waiting while the pair's buffers are full.
    bool write(const QByteArray& bytes, int timeoutMs = 5000) {
        qsizetype done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_peer, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (!waitFor(POLLOUT, deadline)) return false;
        }
        return true;
    }

    // Reads from the peer end until `count` bytes came or `timeoutMs` passed.
    QByteArray read(qsizetype count, int timeoutMs = 5000) {
        QByteArray got;
        char buf[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            const ssize_t n = ::read(m_peer, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) break; // EIO: device end closed
            if (!waitFor(POLLIN, deadline)) break;
        }
        return got;
    }

    void closePeer() {
        if (m_peer >= 0) ::close(m_peer);
        m_peer = -1;
    }

private:
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        pollfd p{m_peer, events, 0};
        return ::poll(&p, 1, int(left)) > 0;
    }

    int m_peer = -1;
    QString m_device;
};

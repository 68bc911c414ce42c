#pragma once
// The service manager's end of systemd's notify protocol, for tests: a datagram socket that a
// service under test reports to through NOTIFY_SOCKET. Either a path in a temporary folder or a
// name in the abstract namespace ("@...").

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class NotifySocket {
public:
    enum class Kind { Path, Abstract };

    explicit NotifySocket(Kind kind = Kind::Path) {
        static std::atomic<int> counter{0};
        if (kind == Kind::Path) {
            if (!m_dir.isValid()) return;
            m_name = (m_dir.path() + QStringLiteral("/notify")).toLocal8Bit();
        } else {
            m_name = "@orvane-test-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(counter++);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (static_cast<size_t>(m_name.size()) >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, m_name.constData(), static_cast<size_t>(m_name.size()));
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_name.size());
        if (kind == Kind::Abstract) {
            address.sun_path[0] = '\0';
        } else {
            length += 1;
        }
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isValid() const { return m_fd >= 0; }
    // The value for NOTIFY_SOCKET.
    QByteArray name() const { return m_name; }

    // The next message, or nothing when none came within `timeoutMs`.
    std::optional<QByteArray> receive(int timeoutMs) {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        QByteArray message(buffer, n);
        m_messages.append(message);
        return message;
    }

    // Receives until a message holds `line` as one of its lines; false when none did in time.
    bool waitForLine(const QByteArray& line, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const std::optional<QByteArray> message = receive(static_cast<int>(left.count()));
            if (message && message->split('\n').contains(line)) return true;
        }
    }

    // Every message received so far, in order.
    const QList<QByteArray>& messages() const { return m_messages; }

    // The lines of every message received so far, in order.
    QList<QByteArray> lines() const {
        QList<QByteArray> result;
        for (const QByteArray& m : m_messages)
            result.append(m.split('\n'));
        return result;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_name;
    int m_fd = -1;
    QList<QByteArray> m_messages;
};

/*
 * Hands a command line from a later launch to the running instance of a folder over a local socket
 * named after the folder and the instance's process id. handOver sends a 4-byte big-endian length
 * followed by the UTF-8 text, then waits, within one deadline, for a single acknowledgement byte.
 * Inbox accepts only peers of the same user, buffers each client's bytes until the stated length
 * has arrived, queues complete messages and runs the handler on them one at a time, acknowledging
 * each after it has run. listen removes sockets left by earlier instances of the folder before
 * binding its own.
 */
#include "instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {
namespace {

// Sent only after the handler has returned, so Done tells the sender that the command ran, not
// merely that it arrived.
constexpr char kDone = 'K';
// A client that connects and never completes its command line is dropped after this.
constexpr int kClientMs = 5000;
// sun_path holds 108 bytes with the closing NUL; ids take at most 20 digits.
constexpr int kSocketPathMax = 107;
// Room for any qint64 as QString::number writes it, the minus sign included.
constexpr int kIdDigits = 20;

// Everything of an inbox name but the id.
QString inboxPrefix(const QString& folder) {
    const QString inFolder = folder + QStringLiteral("/.inbox-");
    // A folder of 80 bytes gives 80 + 8 + 20 = 108 > 107, so its inbox moves to the runtime or
    // temporary directory.
    if (QFile::encodeName(inFolder).size() + kIdDigits <= kSocketPathMax) return inFolder;
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir()) base = QDir::tempPath();
    // Sixteen hex digits of SHA-1 keep the name short while keeping the inboxes of different
    // folders apart; sender and receiver derive the same name as long as they see the same runtime
    // or temporary directory.
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha1).toHex().left(16);
    return base + QStringLiteral("/inbox-") + QString::fromLatin1(hash) + u'-';
}

// The user at the other end of a local socket; -1 when it cannot be told.
long long peerUid(qintptr fd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    // With SO_PEERCRED the kernel reports the peer's credentials from the time of connecting.
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return -1;
    return cred.uid;
}

bool ownPeer(const QLocalSocket& socket) {
    // A failed lookup gives -1, which no effective uid equals, so an unknown peer counts as
    // foreign.
    return peerUid(socket.socketDescriptor()) == static_cast<long long>(::geteuid());
}

// The sender has closed its end: it gave up waiting for the acknowledgement, or it ended.
bool senderGone(const QLocalSocket& socket) {
    if (socket.state() != QLocalSocket::ConnectedState) return true;
    char c = 0;
    // Peeking one byte neither consumes data nor blocks: 0 is an orderly close, a hard error is a
    // broken link, and data or EAGAIN means the sender is still there.
    const ssize_t n = ::recv(int(socket.socketDescriptor()), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Removes the sockets of earlier instances of the folder: only sockets of this user, never other files.
void removeLeftovers(const QString& prefix, const QString& keep) {
    const QFileInfo pattern(prefix);
    const QDir dir(pattern.path());
    // The prefix's last part is a name stem such as ".inbox-", so the pattern matches the inbox of
    // any id; System is needed to list sockets and Hidden for the leading dot.
    const QStringList names =
        dir.entryList({pattern.fileName() + u'*'}, QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        struct stat st {};
        // lstat judges the entry itself, so a symbolic link never leads to removing its target.
        if (path == keep || ::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        if (S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(QFile::encodeName(path).constData());
    }
}

} // namespace

QString inboxName(const QString& folder, qint64 id) {
    return inboxPrefix(folder) + QString::number(id);
}

// received holds each client's partial bytes until they are taken or the socket is destroyed;
// ready keeps guarded pointers so sockets deleted while queued are skipped; running stops a nested
// run when the handler spins an event loop and another client's readyRead arrives meanwhile.
struct Inbox::Impl {
    Handler handler;
    QLocalServer server;
    QHash<QLocalSocket*, QByteArray> received;
    QList<QPointer<QLocalSocket>> ready; // complete command lines waiting for the handler
    bool running = false;
};

Inbox::Inbox(Handler handler, QObject* parent) : QObject(parent), m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_impl->server, &QLocalServer::newConnection, this, [this] {
        Impl& d = *m_impl;
        while (QLocalSocket* socket = d.server.nextPendingConnection()) {
            if (!ownPeer(*socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            d.received.insert(socket, {});
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Without this, a deleted socket's address would stay as a key and could match a later
            // socket allocated at the same address.
            connect(socket, &QObject::destroyed, this, [this, socket] { m_impl->received.remove(socket); });
            // Parented to the socket, the timer dies with it; it is stopped once the message is
            // complete, so a slow handler never aborts a waiting client.
            auto* patience = new QTimer(socket);
            patience->setSingleShot(true);
            connect(patience, &QTimer::timeout, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            patience->start(kClientMs);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, patience] {
                Impl& in = *m_impl;
                const auto found = in.received.find(socket);
                if (found == in.received.end()) return;
                *found += socket->readAll();
                // A length of 10 needs 14 buffered bytes; bytes beyond that are ignored, since
                // only the stated length is passed to the handler.
                if (found->size() < 4) return;
                const quint32 length = qFromBigEndian<quint32>(found->constData());
                // An oversized length is rejected before its text is even buffered.
                if (length > quint32(kMaxCommandBytes)) {
                    socket->abort();
                    socket->deleteLater();
                    return;
                }
                if (found->size() < qsizetype(4 + length)) return;
                patience->stop();
                in.ready.append(socket);
                if (in.running) return; // the handler below us takes it when it returns
                in.running = true;
                while (!in.ready.isEmpty()) {
                    const QPointer<QLocalSocket> next = in.ready.takeFirst();
                    if (!next || !in.received.contains(next)) continue;
                    const QByteArray message = in.received.take(next);
                    // Its sender has stopped waiting, and whoever asked for the command has been
                    // told it did not run: run now, it would act behind their back.
                    if (senderGone(*next)) {
                        next->abort();
                        next->deleteLater();
                        continue;
                    }
                    in.handler(
                        QString::fromUtf8(message.mid(4, qFromBigEndian<quint32>(message.constData()))));
                    // The handler may have run an event loop in which the client disconnected and
                    // its socket was deleted.
                    if (!next) continue;
                    next->write(&kDone, 1);
                    next->flush();
                    // Waits up to a second so the acknowledgement leaves before the connection is
                    // closed.
                    next->waitForBytesWritten(1000);
                    next->disconnectFromServer();
                }
                in.running = false;
            });
        }
    });
}

Inbox::~Inbox() = default;

bool Inbox::listen(const QString& folder) {
    const QString name = inboxName(folder, ::getpid());
    // Leftovers of other ids go first; removeServer then clears a stale socket of this very name,
    // left by an earlier process with the same pid.
    removeLeftovers(inboxPrefix(folder), name);
    QLocalServer::removeServer(name);
    return m_impl->server.listen(name);
}

HandOver handOver(const QString& folder, qint64 id, const QString& commandLine, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // One budget covers connecting, writing and reading; left() shrinks as time passes and stops
    // at 0.
    auto left = [&] { return std::max(0, timeoutMs - int(clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(inboxName(folder, id));
    // The listener must belong to this user too, or the command line would go to another account's
    // program.
    if (!socket.waitForConnected(left()) || !ownPeer(socket)) return HandOver::Unreachable;

    const QByteArray text = commandLine.toUtf8();
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(text.size()), message.data());
    socket.write(message + text);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(left())) return HandOver::Unanswered;
    for (;;) {
        // Reads until the acknowledgement byte arrives; a timeout or a closed connection makes
        // waitForReadyRead fail, which gives Unanswered.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left())) return HandOver::Unanswered;
        if (socket.readAll().contains(kDone)) return HandOver::Done;
    }
}

} // namespace instance

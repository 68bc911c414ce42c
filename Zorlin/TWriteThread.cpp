#include "TWriteThread.h"

#include "PortLink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool stopRequested(const PortLink& link) {
    pollfd p{link.stopFd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

void TWriteThread::postHangup(PortLink& link) {
    link.post([](Vexor& e) { e.fireRequestHangup(); });
}

bool TWriteThread::writeAll(PortLink& link, const QByteArray& data) {
    const int fd = link.fd();
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {link.stopFd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) return false;
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT)) break;
            continue;
        }
        if (n < 0 && errno == EBADF) return false;
        break;
    }
    if (done == data.size()) return true;
    postHangup(link);
    return false;
}

TWriteThread::TWriteThread(std::shared_ptr<PortLink> link) : m_thread([link] { run(link); }) {}

void TWriteThread::run(const std::shared_ptr<PortLink>& link) {
    bool announce = true; // once at the start, then after each run of writes
    for (;;) {
        std::optional<QByteArray> next = link->takeNext();
        if (!next) {
            if (announce) {
                link->post([](Vexor& e) { e.fireSendDataEmpty(); });
                announce = false;
            }
            pollfd fds[2] = {{link->queueFd(), POLLIN, 0}, {link->stopFd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                postHangup(*link);
                break;
            }
            if (fds[1].revents) break;
            link->clearQueueSignal();
            continue;
        }
        if (stopRequested(*link) || !writeAll(*link, *next)) break;
        announce = true;
    }
    link->writerEnded();
    serial::purge(link->fd(), false, true);
    link->sendQueueEmpty = true;
}

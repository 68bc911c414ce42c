#include "TReadThread.h"

#include "PortLink.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

} // namespace

TReadThread::TReadThread(std::shared_ptr<PortLink> link) : m_thread([link] { run(link); }) {}

void TReadThread::postHangup(PortLink& link) {
    link.post([](Vexor& e) { e.fireRequestHangup(); });
}

LineEvents TReadThread::decodeLineEvents(const serial::LineCounters& before,
                                         const serial::LineCounters& after) {
    LineEvents e;
    const bool breakSeen = after.breaks != before.breaks;
    const uint32_t errors = (after.bufferOverrun != before.bufferOverrun ? uint32_t(LineError::RxOver) : 0u) |
                            (after.overrun != before.overrun ? uint32_t(LineError::Overrun) : 0u) |
                            (after.parity != before.parity ? uint32_t(LineError::RxParity) : 0u) |
                            (after.frame != before.frame ? uint32_t(LineError::Frame) : 0u);
    if (errors) e.errors = errors | (breakSeen ? uint32_t(LineError::Break) : 0u);

    if (after.cts != before.cts) {
        e.modemState = ModemState::Cts;
    } else {
        if (after.dcd != before.dcd) e.modemState += ModemState::Rlsd;
        if (after.ring != before.ring) e.modemState += ModemState::Ring;
    }
    // DSR changes and breaks have no place among CTS, RLSD and ring; alone they get codes of
    // their own rather than going unreported.
    if (e.modemState == 0) {
        if (after.dsr != before.dsr) e.modemState += ModemState::Dsr;
        if (breakSeen) e.modemState += ModemState::Break;
    }
    return e;
}

void TReadThread::run(const std::shared_ptr<PortLink>& link) {
    const int fd = link->fd();
    std::optional<serial::LineCounters> counts = link->lineCounters();
    // Room for a whole read and for what arrived beyond it: the port is drained as far as it
    // can be at each wake-up, and the bytes are handed on in reads of at most 4096.
    char buf[2 * kReadSize];
    int have = 0;
    Clock::time_point readStart = Clock::now();
    Clock::time_point lastByte = readStart;

    // Completes a read with the first `count` bytes gathered. When the engine is too far behind to
    // take them, reception ends with the hang-up request, as for a post that fails.
    bool behind = false;
    auto deliver = [&](int count) {
        if (count > 0 && !behind && !link->postReceived(QByteArray(buf, count))) behind = true;
        have -= count;
        std::memmove(buf, buf + count, size_t(have));
        readStart = Clock::now();
    };

    for (;;) {
        const PortLink::ReadTimeouts t = link->readTimeouts();
        const bool atOnce = t.interval == UINT32_MAX && t.multiplier == 0 && t.constant == 0;
        const bool intervalEnds = t.interval != 0 && !atOnce;
        const uint64_t total = uint64_t(t.multiplier) * kReadSize + t.constant;

        std::optional<Clock::time_point> deadline;
        auto earliest = [&](Clock::time_point at) {
            if (!deadline || at < *deadline) deadline = at;
        };
        if (have > 0 && intervalEnds) earliest(lastByte + milliseconds(t.interval));
        if (total > 0) earliest(readStart + milliseconds(total));
        if (counts) earliest(Clock::now() + kLinePollInterval);
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
            timeout = int(std::clamp<decltype(left)>(left, 0, INT_MAX));
        }

        pollfd fds[2] = {{fd, POLLIN, 0}, {link->stopFd(), POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            postHangup(*link);
            break;
        }
        if (fds[1].revents) break;

        if (counts) {
            if (const auto now = link->lineCounters()) {
                const LineEvents ev = decodeLineEvents(*counts, *now);
                counts = now;
                if (ev.errors) link->post([mask = ev.errors](Vexor& e) { e.fireReceiveError(mask); });
                if (ev.modemState)
                    link->post([code = ev.modemState](Vexor& e) { e.fireModemStateChange(code); });
            }
        }

        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(fd, buf + have, sizeof buf - size_t(have));
            if (n > 0) {
                int got = int(n);
                if (link->ignoreNull)
                    got = int(std::remove(buf + have, buf + have + got, '\0') - (buf + have));
                have += got;
                if (got > 0) lastByte = Clock::now();
                while (have >= kReadSize)
                    deliver(kReadSize);
                if (atOnce) deliver(have);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The device went away (or the peer of a pseudo-terminal closed): what came
                // before is still delivered.
                deliver(have);
                postHangup(*link);
                break;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            deliver(have);
            postHangup(*link);
            break;
        }

        const Clock::time_point now = Clock::now();
        if (have > 0 && intervalEnds && now - lastByte >= milliseconds(t.interval))
            deliver(have);
        else if (total > 0 && now - readStart >= milliseconds(total))
            deliver(have);
        if (behind) {
            postHangup(*link);
            break;
        }
    }
    serial::purge(fd, true, false);
}

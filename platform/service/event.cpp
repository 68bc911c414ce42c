#include "service.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace service {

// The eventfd's counter is the state: non-zero is set. Waiting polls it without reading, so any
// number of waiters see the event until someone resets it.
Event::Event() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Event::~Event() {
    if (m_fd >= 0) ::close(m_fd);
}

bool Event::set() {
    if (m_fd < 0) return false;
    const uint64_t one = 1;
    // EAGAIN means the counter is full, which still reads as set.
    return ::write(m_fd, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

bool Event::reset() {
    if (m_fd < 0) return false;
    uint64_t value = 0;
    return ::read(m_fd, &value, sizeof value) == sizeof value || errno == EAGAIN;
}

bool Event::isSet() const {
    return wait(0);
}

bool Event::wait(int timeoutMs) const {
    if (m_fd < 0) return false;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fd{m_fd, POLLIN, 0};
    while (true) {
        int left = -1;
        if (timeoutMs >= 0) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            left = ms > 0 ? static_cast<int>(ms) : 0;
        }
        const int r = ::poll(&fd, 1, left);
        if (r > 0) return (fd.revents & POLLIN) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

} // namespace service

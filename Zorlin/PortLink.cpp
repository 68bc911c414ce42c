#include "PortLink.h"

#include "VexorWindow.h"
#include "com.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// As many buffers as a thread's message queue would hold before posting fails.
constexpr size_t kMaxQueuedBuffers = 10000;

void signal(int eventFd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

} // namespace

std::shared_ptr<PortLink> PortLink::create(int fd, VexorWindow* window, Vexor::LineCounterSource counters) {
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int queueFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0 || queueFd < 0) {
        if (stopFd >= 0) ::close(stopFd);
        if (queueFd >= 0) ::close(queueFd);
        serial::closePort(fd);
        return nullptr;
    }
    return std::shared_ptr<PortLink>(new PortLink(fd, stopFd, queueFd, window, std::move(counters)));
}

PortLink::PortLink(int fd, int stopFd, int queueFd, VexorWindow* window, Vexor::LineCounterSource counters)
    : m_fd(fd), m_stopFd(stopFd), m_queueFd(queueFd), m_counters(std::move(counters)), m_window(window) {
    // An open port keeps the library loaded, also while a thread that ClosePort gave up on runs.
    com::lockModule();
}

PortLink::~PortLink() {
    serial::closePort(m_fd);
    ::close(m_stopFd);
    ::close(m_queueFd);
    com::unlockModule();
}

void PortLink::requestStop() {
    signal(m_stopFd);
}

void PortLink::setReadTimeouts(const ReadTimeouts& t) {
    m_interval = t.interval;
    m_multiplier = t.multiplier;
    m_constant = t.constant;
}

PortLink::ReadTimeouts PortLink::readTimeouts() const {
    return {m_interval.load(), m_multiplier.load(), m_constant.load()};
}

std::optional<serial::LineCounters> PortLink::lineCounters() const {
    return m_counters ? m_counters(m_fd) : serial::lineCounters(m_fd);
}

bool PortLink::enqueue(QByteArray data) {
    {
        std::lock_guard lock(m_queueMutex);
        if (!m_writerRunning || m_queue.size() >= kMaxQueuedBuffers) return false;
        m_queue.push_back(std::move(data));
        // Cleared under the lock, so the writer's "queue empty" cannot overtake it.
        sendQueueEmpty = false;
    }
    signal(m_queueFd);
    return true;
}

std::optional<QByteArray> PortLink::takeNext() {
    std::lock_guard lock(m_queueMutex);
    if (m_queue.empty()) {
        sendQueueEmpty = true;
        return std::nullopt;
    }
    QByteArray next = std::move(m_queue.front());
    m_queue.pop_front();
    return next;
}

void PortLink::clearQueueSignal() {
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(m_queueFd, &count, sizeof count);
}

void PortLink::writerEnded() {
    std::lock_guard lock(m_queueMutex);
    m_writerRunning = false;
    m_queue.clear();
}

void PortLink::post(std::function<void(Vexor&)> call) {
    std::lock_guard lock(m_windowMutex);
    if (m_window) m_window->post(std::move(call));
}

bool PortLink::postReceived(QByteArray data) {
    const qint64 size = data.size();
    if (m_pendingReceive->fetch_add(size) + size > kMaxPendingReceive) {
        *m_pendingReceive -= size;
        return false;
    }
    post([pending = m_pendingReceive, data = std::move(data)](Vexor& e) {
        *pending -= data.size();
        e.fireReceiveData(data);
    });
    return true;
}

void PortLink::detachWindow() {
    std::lock_guard lock(m_windowMutex);
    m_window = nullptr;
}

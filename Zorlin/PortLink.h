#pragma once
// What an open port's engine and its reader and writer threads share: the port descriptor, the
// close signal, the read time-outs, the send queue and the way back to the engine's window.
// Each thread holds the link by shared_ptr, so a thread that outlives ClosePort still finds all
// it uses; the port is closed when the last holder lets go.

#include "Vexor.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class VexorWindow;

class PortLink {
public:
    // Takes over `fd`. Null when the signals cannot be made; `fd` is then closed.
    static std::shared_ptr<PortLink> create(int fd, VexorWindow* window, Vexor::LineCounterSource counters);
    ~PortLink();
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    int fd() const { return m_fd; }

    // The close signal: once given, it stays readable on stopFd() for both threads.
    void requestStop();
    int stopFd() const { return m_stopFd; }

    struct ReadTimeouts {
        uint32_t interval = 100;
        uint32_t multiplier = 0;
        uint32_t constant = 0;
    };
    void setReadTimeouts(const ReadTimeouts& t);
    ReadTimeouts readTimeouts() const;
    std::atomic<bool> ignoreNull{false};

    // The line's event counts, when the driver keeps them.
    std::optional<serial::LineCounters> lineCounters() const;

    // The send queue. enqueue is false when the writer has ended or the queue is full;
    // queueFd() turns readable when something was queued (clearQueueSignal resets it).
    bool enqueue(QByteArray data);
    // The next buffer, or nothing (then sendQueueEmpty is set) when the queue is empty.
    std::optional<QByteArray> takeNext();
    int queueFd() const { return m_queueFd; }
    void clearQueueSignal();
    // The writer has ended: what is queued is dropped and nothing more is taken.
    void writerEnded();
    std::atomic<bool> sendQueueEmpty{true};

    // Runs `call` with the engine on the engine's thread; dropped once the window is detached.
    void post(std::function<void(Vexor&)> call);
    void detachWindow();

    // Received bytes posted to the engine and not yet handed to it are bounded: the reader is
    // faster than a busy engine thread.
    static constexpr qint64 kMaxPendingReceive = 4 * 1024 * 1024;
    // Posts received bytes for OnReceiveData; false, posting nothing, when that would put more
    // than kMaxPendingReceive bytes in waiting.
    bool postReceived(QByteArray data);

private:
    PortLink(int fd, int stopFd, int queueFd, VexorWindow* window, Vexor::LineCounterSource counters);

    const int m_fd;
    const int m_stopFd;
    const int m_queueFd;
    std::atomic<uint32_t> m_interval{100};
    std::atomic<uint32_t> m_multiplier{0};
    std::atomic<uint32_t> m_constant{0};
    Vexor::LineCounterSource m_counters;

    std::mutex m_queueMutex;
    std::deque<QByteArray> m_queue;
    bool m_writerRunning = true;

    std::mutex m_windowMutex;
    VexorWindow* m_window;
    // Shared with the posted calls, which may run after the link is gone.
    std::shared_ptr<std::atomic<qint64>> m_pendingReceive = std::make_shared<std::atomic<qint64>>(0);
};

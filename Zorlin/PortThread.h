#pragma once
// A thread of an open port, which the engine waits for with a bound when it closes the port.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class PortThread {
public:
    // Starts `body` on a new thread; throws std::system_error when no thread can be made.
    explicit PortThread(std::function<void()> body);
    // A thread that was not finished is left to end by itself.
    ~PortThread();
    PortThread(const PortThread&) = delete;
    PortThread& operator=(const PortThread&) = delete;

    // Waits up to `wait` for the body to return. True when it did (the thread is joined);
    // false when it still runs: it is then left to end by itself, and must hold on to
    // everything it uses.
    bool finish(std::chrono::milliseconds wait);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

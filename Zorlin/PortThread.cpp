#include "PortThread.h"

PortThread::PortThread(std::function<void()> body) : m_state(std::make_shared<State>()) {
    m_thread = std::thread([state = m_state, body = std::move(body)] {
        body();
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
    });
}

PortThread::~PortThread() {
    if (m_thread.joinable()) m_thread.detach();
}

bool PortThread::finish(std::chrono::milliseconds wait) {
    if (!m_thread.joinable()) return true;
    std::unique_lock lock(m_state->mutex);
    if (!m_state->ended.wait_for(lock, wait, [&] { return m_state->done; })) {
        lock.unlock();
        m_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
    return true;
}

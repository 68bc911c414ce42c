#include "Common.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace {

// Waits nest when a handler that runs inside a wait waits again. Beyond this depth a wait stops
// taking new socket input, which stays queued until the waits unwind; timers still run.
constexpr int kMaxInputDepth = 32;
thread_local int t_depth = 0;

struct DepthGuard {
    DepthGuard() { ++t_depth; }
    ~DepthGuard() { --t_depth; }
};

} // namespace

void Delay(int ms) {
    if (ms <= 0) return;
    using clock = std::chrono::steady_clock;
    DepthGuard guard;
    const auto flags = t_depth > kMaxInputDepth ? QEventLoop::ExcludeSocketNotifiers : QEventLoop::AllEvents;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    // A nested loop that a single-shot timer ends. A wait nested inside this one keeps this
    // loop from returning until it is done, so an outer wait never ends before its own time.
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(left));
        loop.exec(flags);
    }
}

int DelayDepth() { return t_depth; }

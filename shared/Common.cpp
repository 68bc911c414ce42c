#include "Common.h"

#include "FileOperator.h"
#include "launcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

// Waits nest when a handler that runs inside a wait waits again. Beyond kMaxInputDepth a wait
// stops taking new socket input, which stays queued until the waits unwind; timers still run.
thread_local int t_depth = 0;

// Not every event dispatcher honours QEventLoop::ExcludeSocketNotifiers (the GLib one, Qt's
// default on Linux, does not). On the main thread this filter holds the input back instead: a
// notifier that fires while the waits are too deep is switched off and switched on again once
// they have unwound. Switching it off matters: the descriptor stays readable, and a notifier
// that stayed on would fire again at once, spinning the wait.
class SocketInputHold : public QObject {
public:
    // The hold of the application's thread; none on other threads (they rely on the flag).
    static SocketInputHold* forThisThread() {
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) return nullptr;
        static auto* hold = new SocketInputHold; // lives as long as the process
        return hold;
    }

    // Filters the thread's events while waits are deeper than the limit.
    void engage() {
        if (m_engaged) return;
        QCoreApplication::instance()->installEventFilter(this);
        m_engaged = true;
    }

    // Stops filtering and lets the held notifiers fire again.
    void release() {
        if (!m_engaged) return;
        QCoreApplication::instance()->removeEventFilter(this);
        m_engaged = false;
        const QList<QPointer<QSocketNotifier>> held = std::exchange(m_held, {});
        for (const QPointer<QSocketNotifier>& notifier : held)
            if (notifier) notifier->setEnabled(true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::SockAct || t_depth <= kMaxInputDepth) return false;
        auto* notifier = qobject_cast<QSocketNotifier*>(watched);
        if (!notifier) return false;
        notifier->setEnabled(false);
        m_held.append(notifier);
        return true;
    }

private:
    bool m_engaged = false;
    QList<QPointer<QSocketNotifier>> m_held;
};

struct DepthGuard {
    DepthGuard() {
        if (++t_depth > kMaxInputDepth)
            if (auto* hold = SocketInputHold::forThisThread()) hold->engage();
    }
    ~DepthGuard() {
        if (--t_depth == kMaxInputDepth)
            if (auto* hold = SocketInputHold::forThisThread()) hold->release();
    }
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
        const int result = loop.exec(flags);
        // The loop ended before the timer, or could not start: it cannot run (the application
        // is quitting, or the thread has no event loop), and looping again would spin.
        if (timer.isActive() || result != 0) {
            std::this_thread::sleep_until(deadline);
            return;
        }
    }
}

int DelayDepth() {
    return t_depth;
}

int RunProgram(const QString& path, const QString& parameters, launcher::Started* started) {
    return launcher::start(FileOperator::GetFullPath(path), parameters, started);
}

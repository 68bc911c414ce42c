#include "Common.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

void Delay(int ms) {
    if (ms <= 0) return;
    using clock = std::chrono::steady_clock;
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
        loop.exec(QEventLoop::AllEvents);
    }
}

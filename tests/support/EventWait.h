#pragma once
// Serving the test thread's event loop while waiting for something to happen.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

// How long a test waits for something that must happen before it fails: far beyond what it takes
// on a machine that other builds and tests keep busy, so that only a fault ever reaches it. Every
// wait for an event that a test needs (a connection, a window shown, a process's report) uses it,
// or a time of its own where the wait is for the very thing the test times; a wait that is to end
// without its event names a time of its own too.
inline constexpr int kEventWaitMs = 60000;

// Serves the calling thread's event loop until `done()` holds or `ms` pass; true when it held.
template <class Pred> bool waitUntil(Pred done, int ms = kEventWaitMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// Serves the event loop for `ms`: lets whatever would arrive arrive.
inline void serveEvents(int ms) {
    waitUntil([] { return false; }, ms);
}

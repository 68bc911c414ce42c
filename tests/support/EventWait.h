#pragma once
// Serving the test thread's event loop while waiting for something to happen.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Serves the calling thread's event loop until `done()` holds or `ms` pass; true when it held.
template <class Pred> bool waitUntil(Pred done, int ms = 5000) {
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

#pragma once
// Shared pieces of the Zorlin tests: a fixture with a private registry and port aliases, and a
// wait that serves the event loop until something has happened.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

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

class ZorlinFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_registry.isValid());
        qputenv("ORVANE_REGISTRY_DIR", m_registry.path().toLocal8Bit());
        qunsetenv("ORVANE_PORT_ALIASES");
    }
    void TearDown() override {
        qunsetenv("ORVANE_REGISTRY_DIR");
        qunsetenv("ORVANE_PORT_ALIASES");
    }
    static void setAliases(const QString& text) { qputenv("ORVANE_PORT_ALIASES", text.toLocal8Bit()); }

    QTemporaryDir m_registry;
};

#pragma once
// Shared pieces of the Zorlin tests: a fixture with a private registry and port aliases, and the
// waits that serve the event loop until something has happened.

#include "EventWait.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

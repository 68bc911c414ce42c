#pragma once
// Shared pieces of the Zorlin tests: a fixture with a private registry and port aliases, and the
// waits that serve the event loop until something has happened.

#include "EventWait.h"
#include "TestSettings.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

class ZorlinFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_settings.isValid()); }
    static void setAliases(const QString& text) { TestSettings::setAliases(text); }

    TestSettings m_settings;
};

#include "registry.h"
#include "TestSettings.h"

#include <gtest/gtest.h>

using registry::Root;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_settings.isValid()); }
    TestSettings m_settings;
};

TEST_F(RegistryTest, ValuesRoundTripAndKeysIgnoreCase) {
    const QString key = QStringLiteral("SOFTWARE\\Orvane\\Zones\\3");
    EXPECT_FALSE(registry::keyExists(Root::CurrentUser, key));
    EXPECT_TRUE(registry::setDword(Root::CurrentUser, key, QStringLiteral("1609"), 0x1A));
    EXPECT_TRUE(registry::setString(Root::CurrentUser, key, QString(), QStringLiteral("zone")));
    EXPECT_TRUE(registry::keyExists(Root::CurrentUser, QStringLiteral("software\\ORVANE\\zones\\3")));
    EXPECT_EQ(registry::getDword(Root::CurrentUser, QStringLiteral("software\\orvane\\zones\\3"), "1609"),
              26u);
    EXPECT_EQ(registry::getString(Root::CurrentUser, key, QString()), QStringLiteral("zone"));
    EXPECT_FALSE(registry::getString(Root::CurrentUser, key, QStringLiteral("1609"))); // wrong type
    EXPECT_FALSE(registry::getDword(Root::LocalMachine, key, QStringLiteral("1609"))); // other root
    EXPECT_EQ(registry::subKeys(Root::CurrentUser, QStringLiteral("SOFTWARE\\Orvane")), QStringList{"zones"});
    EXPECT_TRUE(registry::deleteValue(Root::CurrentUser, key, QStringLiteral("1609")));
    EXPECT_FALSE(registry::getDword(Root::CurrentUser, key, QStringLiteral("1609")));
    EXPECT_TRUE(registry::deleteKey(Root::CurrentUser, QStringLiteral("SOFTWARE\\Orvane")));
    EXPECT_FALSE(registry::keyExists(Root::CurrentUser, key));
}

TEST_F(RegistryTest, RefusesKeyPartsThatLeaveTheStore) {
    for (const char* key : {"a\\..\\..\\x", "a\\.\\b", "a/b"}) {
        EXPECT_FALSE(registry::setString(Root::LocalMachine, QString::fromLatin1(key), "v", "x")) << key;
        EXPECT_FALSE(registry::createKey(Root::LocalMachine, QString::fromLatin1(key))) << key;
    }
    EXPECT_FALSE(registry::deleteKey(Root::LocalMachine, QString())); // never the whole root
}

} // namespace

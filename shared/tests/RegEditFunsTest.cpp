#include "RegEditFuns.h"

#include "CommandDouble.h"
#include "TestSettings.h"

#include <gtest/gtest.h>

using registry::Root;

namespace {

const QString kZoneKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3");

class RegEditFunsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_settings.isValid()); }
    TestSettings m_settings;
};

TEST_F(RegEditFunsTest, SetRegValueReadsTheTextAsHexadecimal) {
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"0000", 0},
        {"1A", 26},
        {"", 0},
        {"ff", 255},
        {"12G4", 0x12},
        {" 5", 0},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"123456789", 0x23456789u},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SetRegValue(Root::CurrentUser, kZoneKey, QStringLiteral("1609"), kRegDword,
                                QString::fromUtf8(c.text)))
            << c.text;
        EXPECT_EQ(registry::getDword(Root::CurrentUser, kZoneKey, QStringLiteral("1609")), c.expected)
            << c.text;
    }
}

TEST_F(RegEditFunsTest, SetRegValueCreatesAMissingKey) {
    const QString key = QStringLiteral("SOFTWARE\\Orvane\\New\\Key");
    ASSERT_FALSE(registry::keyExists(Root::LocalMachine, key));
    EXPECT_TRUE(SetRegValue(Root::LocalMachine, key, QStringLiteral("v"), kRegDword, QStringLiteral("10")));
    EXPECT_TRUE(registry::keyExists(Root::LocalMachine, key));
    EXPECT_EQ(registry::getDword(Root::LocalMachine, key, QStringLiteral("v")), 16u);
}

TEST_F(RegEditFunsTest, SetRegValueStoresOnlyNumbers) {
    EXPECT_FALSE(SetRegValue(Root::CurrentUser, kZoneKey, QStringLiteral("s"), 1, QStringLiteral("text")));
    EXPECT_FALSE(registry::getDword(Root::CurrentUser, kZoneKey, QStringLiteral("s")));
    EXPECT_FALSE(SetRegValue(Root::CurrentUser, QStringLiteral("a\\..\\..\\b"), QStringLiteral("v"),
                             kRegDword, QStringLiteral("1")));
}

// Installing twice leaves the firewall as installing once: each run removes the rule, then adds it.
TEST_F(RegEditFunsTest, SetupFirewallReplacesTheRuleAndClearsTheZoneValue) {
    CommandDouble tools({QStringLiteral("ufw")});
    ASSERT_TRUE(tools.isValid());
    tools.exportEnvironment();
    ASSERT_TRUE(registry::setDword(Root::CurrentUser, kZoneKey, QStringLiteral("1609"), 3));
    SetupFirewall();
    const QList<QStringList> once = tools.calls();
    ASSERT_EQ(once.size(), 2);
    EXPECT_EQ(once[0].mid(0, 3), (QStringList{"ufw", "--force", "delete"}));
    EXPECT_EQ(once[1].mid(0, 2), (QStringList{"ufw", "allow"}));
    EXPECT_EQ(once[1].last(), QStringLiteral("DEDEZOdoriro"));
    EXPECT_EQ(registry::getDword(Root::CurrentUser, kZoneKey, QStringLiteral("1609")), 0u);
    SetupFirewall();
    EXPECT_EQ(tools.calls(), once + once);
}

TEST_F(RegEditFunsTest, SetupFirewallWithoutAToolStillSetsTheZoneValue) {
    CommandDouble tools({});
    ASSERT_TRUE(tools.isValid());
    tools.exportEnvironment();
    SetupFirewall();
    EXPECT_TRUE(tools.calls().isEmpty());
    EXPECT_EQ(registry::getDword(Root::CurrentUser, kZoneKey, QStringLiteral("1609")), 0u);
}

} // namespace

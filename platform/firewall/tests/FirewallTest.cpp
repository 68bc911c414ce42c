/*
 * Checks the command sequences of the firewall layer against the test double from CommandDouble.h.
 * The double is made with the names of the tools that should be present and exported to the
 * environment before the calls. Its calls() list gives each recorded call as the program followed
 * by its arguments. answer and fail set what a call whose first argument matches prints or
 * returns, which lets the nft tests feed a rule listing into handle parsing. Expected calls are
 * written out word by word with call() and compared in order.
 */
#include "firewall.h"

#include "CommandDouble.h"

#include <gtest/gtest.h>

namespace {

const QString kRule = QStringLiteral("DEDEZOdoriro");
// The ports are deliberately unsorted, so the expected texts show that their order is kept.
const QList<quint16> kPorts{9132, 8332, 7566, 9666};

// Builds an expected call, with the program first as the double records it, from plain C strings.
QStringList call(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* w : words)
        list.append(QString::fromUtf8(w));
    return list;
}

TEST(FirewallTest, EachToolRemovesThenAddsTheNamedRule) {
    const struct {
        QStringList tools;
        firewall::Tool tool;
        QList<QStringList> calls;
    } cases[] = {
        {{QStringLiteral("ufw"), QStringLiteral("nft")},
         firewall::Tool::Ufw,
         {call({"ufw", "--force", "delete", "allow", "proto", "tcp", "to", "any", "port",
                "9132,8332,7566,9666"}),
          call({"ufw", "allow", "proto", "tcp", "to", "any", "port", "9132,8332,7566,9666", "comment",
                "DEDEZOdoriro"})}},
        {{QStringLiteral("firewall-cmd"), QStringLiteral("nft")},
         firewall::Tool::Firewalld,
         {call({"firewall-cmd", "--permanent", "--remove-service=DEDEZOdoriro"}),
          call({"firewall-cmd", "--permanent", "--delete-service=DEDEZOdoriro"}),
          call({"firewall-cmd", "--permanent", "--new-service=DEDEZOdoriro"}),
          call({"firewall-cmd", "--permanent", "--service=DEDEZOdoriro", "--add-port=9132/tcp",
                "--add-port=8332/tcp", "--add-port=7566/tcp", "--add-port=9666/tcp"}),
          call({"firewall-cmd", "--permanent", "--add-service=DEDEZOdoriro"}),
          call({"firewall-cmd", "--reload"})}},
        {{QStringLiteral("nft")},
         firewall::Tool::Nft,
         {call({"nft", "--handle", "list", "chain", "inet", "filter", "input"}),
          call({"nft", "insert", "rule", "inet", "filter", "input", "tcp", "dport",
                "{ 9132, 8332, 7566, 9666 }", "accept", "comment", "\"DEDEZOdoriro\""})}},
        {{}, firewall::Tool::None, {}},
    };
    for (const auto& c : cases) {
        // A new double per case, so recorded calls and the environment do not carry over between
        // cases.
        CommandDouble tools(c.tools);
        ASSERT_TRUE(tools.isValid());
        tools.exportEnvironment();
        EXPECT_EQ(firewall::installedTool(), c.tool) << c.tools.join(u' ').toStdString();
        firewall::allowInbound(kRule, kPorts);
        EXPECT_EQ(tools.calls(), c.calls) << c.tools.join(u' ').toStdString();
    }
}

// A second install must leave the same rules as the first: earlier rules under the name go.
TEST(FirewallTest, NftDeletesEveryEarlierRuleOfTheName) {
    CommandDouble tools({QStringLiteral("nft")});
    ASSERT_TRUE(tools.isValid());
    tools.exportEnvironment();
    // Of the four rules, handles 7 and 12 carry the exact comment. Handle 3 is another rule, and
    // handle 5's comment only starts with the name, so neither may be deleted.
    tools.answer(QStringLiteral("nft"), QStringLiteral("--handle"),
                 "table inet filter {\n"
                 "\tchain input { # handle 1\n"
                 "\t\ttype filter hook input priority filter; policy drop;\n"
                 "\t\ttcp dport { 7566, 8332, 9132, 9666 } accept comment \"DEDEZOdoriro\" # handle 7\n"
                 "\t\ttcp dport 22 accept comment \"ssh\" # handle 3\n"
                 "\t\ttcp dport 9132 accept comment \"DEDEZOdoriro-old\" # handle 5\n"
                 "\t\ttcp dport { 7566, 8332, 9132, 9666 } accept comment \"DEDEZOdoriro\" # handle 12\n"
                 "\t}\n"
                 "}\n");
    firewall::allowInbound(kRule, kPorts);
    const QList<QStringList> calls = tools.calls();
    // Four calls: the listing, two deletes, then the insert.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[1], call({"nft", "delete", "rule", "inet", "filter", "input", "handle", "7"}));
    EXPECT_EQ(calls[2], call({"nft", "delete", "rule", "inet", "filter", "input", "handle", "12"}));
    // at(0) is "nft", so the verb stands at index 1.
    EXPECT_EQ(calls[3].at(1), QStringLiteral("insert"));
}

// An uninstall closes the ports with whichever tool an install used: every tool present removes
// what it would have added, and nothing else.
TEST(FirewallTest, RemovalTakesTheNamedRuleOutWithEveryToolPresent) {
    const QByteArray nftListing =
        "table inet filter {\n"
        "\tchain input { # handle 1\n"
        "\t\ttcp dport 22 accept comment \"ssh\" # handle 3\n"
        "\t\ttcp dport { 7566, 8332, 9132, 9666 } accept comment \"DEDEZOdoriro\" # handle 9\n"
        "\t}\n"
        "}\n";
    const struct {
        QStringList tools;
        QList<QStringList> calls;
    } cases[] = {
        {{QStringLiteral("ufw")},
         {call({"ufw", "--force", "delete", "allow", "proto", "tcp", "to", "any", "port",
                "9132,8332,7566,9666"})}},
        {{QStringLiteral("firewall-cmd"), QStringLiteral("nft")},
         {call({"firewall-cmd", "--permanent", "--remove-service=DEDEZOdoriro"}),
          call({"firewall-cmd", "--permanent", "--delete-service=DEDEZOdoriro"}),
          call({"firewall-cmd", "--reload"}),
          call({"nft", "--handle", "list", "chain", "inet", "filter", "input"}),
          call({"nft", "delete", "rule", "inet", "filter", "input", "handle", "9"})}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        CommandDouble tools(c.tools);
        ASSERT_TRUE(tools.isValid());
        tools.exportEnvironment();
        // The listing is set even when nft is absent; it is then never asked for.
        tools.answer(QStringLiteral("nft"), QStringLiteral("--handle"), nftListing);
        firewall::removeInbound(kRule, kPorts);
        EXPECT_EQ(tools.calls(), c.calls) << c.tools.join(u' ').toStdString();
    }
}

TEST(FirewallTest, FailingCommandsDoNotStopTheRest) {
    CommandDouble tools({QStringLiteral("firewall-cmd")});
    ASSERT_TRUE(tools.isValid());
    tools.exportEnvironment();
    // Every firewalld call made by allowInbound except the reload starts with --permanent. All six
    // calls must still run, which shows that a failure does not stop the sequence.
    tools.fail(QStringLiteral("firewall-cmd"), QStringLiteral("--permanent"), 101, "Error: INVALID_SERVICE");
    firewall::allowInbound(kRule, kPorts);
    EXPECT_EQ(tools.calls().size(), 6);
}

TEST(FirewallTest, RefusesANameThatIsNoPlainWord) {
    CommandDouble tools({QStringLiteral("ufw")});
    ASSERT_TRUE(tools.isValid());
    tools.exportEnvironment();
    // Empty, containing a space, containing a quote and semicolon, and starting with "-": each is
    // refused by both functions before any command is built.
    for (const char* name : {"", "a b", "x\"; drop", "--force"}) {
        firewall::allowInbound(QString::fromUtf8(name), kPorts);
        firewall::removeInbound(QString::fromUtf8(name), kPorts);
    }
    EXPECT_TRUE(tools.calls().isEmpty());
}

TEST(FirewallTest, RunnerCanBeReplaced) {
    CommandDouble tools({QStringLiteral("ufw")});
    ASSERT_TRUE(tools.isValid());
    tools.exportEnvironment();
    QList<QStringList> seen;
    // The replacement runner receives both ufw calls, and the double records none, so no command
    // reached launcher::run.
    firewall::setCommandRunner([&seen](const QString& program, const QStringList& arguments) {
        seen.append(QStringList{program} + arguments);
        return firewall::CommandResult{true, 0, {}, {}};
    });
    firewall::allowInbound(kRule, kPorts);
    // The runner is reset, so that later tests run commands through launcher::run again.
    firewall::setCommandRunner({});
    EXPECT_EQ(seen.size(), 2);
    EXPECT_TRUE(tools.calls().isEmpty());
}

} // namespace

#include "PluginMailbox.h"

#include <gtest/gtest.h>

namespace {

// A plug-in reads back exactly the method the bridge started it for, and nothing from a line the
// bridge does not make: it answers such a line as a command it does not know.
TEST(PluginArgsTest, APluginReadsBackTheMethodItWasStartedFor) {
    struct Case {
        QString commandLine;
        std::optional<QString> method;
    };
    const Case cases[] = {
        {PluginArgs::CommandLine(QStringLiteral("read")), QStringLiteral("read")},
        {PluginArgs::CommandLine(QString()), QString()},
        {QStringLiteral("/FIND"), QStringLiteral("FIND")},     // letter case stays
        {QStringLiteral("/read x"), QStringLiteral("read x")}, // so do further words
        {QStringLiteral("//read"), QStringLiteral("/read")},
        {QString(), std::nullopt},
        {QStringLiteral("read"), std::nullopt},
        {QStringLiteral(" /read"), std::nullopt},
        {QStringLiteral("\\read"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluginArgs::Method(c.commandLine), c.method) << c.commandLine.toStdString();
}

} // namespace

/*
 * Checks two static helpers of CUCtrl against tables of cases: IsPlainName, which decides whether
 * a text may name a plug-in's folder or program, and PluginReply, which builds the reply to a "uc"
 * request from its act, the status and the answer text the plug-in wrote. Each row is checked on
 * its own, with its input printed when it fails.
 */
#include "CUCtrl.h"

#include <gtest/gtest.h>

namespace {

TEST(CUCtrlTest, OnlyPlainNamesMayNameAPluginFolderOrProgram) {
    struct Case {
        QString name;
        bool plain;
    };
    // Refused are the empty name, "." and "..", any name holding "..", a slash, a backslash, a
    // colon or a NUL; a leading dot alone, non-Latin letters and blanks pass.
    const Case cases[] = {
        {QStringLiteral("Kestimo"), true},
        {QStringLiteral("Kestimo.exe"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral(u"读卡器 1"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a..b"), false},
        {QStringLiteral("../etc"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("c:x"), false},
        {QStringLiteral("Kestimo") + QChar(0) + QStringLiteral("x"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUCtrl::IsPlainName(c.name), c.plain) << c.name.toStdString();
}

TEST(CUCtrlTest, ReplyCarriesTheMembersOfAnObjectAndNothingElse) {
    struct Case {
        const char* act;
        int stat;
        QString returnText;
        QString reply;
    };
    // The answer's members follow act and STAT only when the text, blanks at its ends aside, is
    // one whole JSON object; empty text, "{}", plain words, a cut-off object, an array or two
    // objects give act and STAT alone, and a quote in act comes back escaped.
    const Case cases[] = {
        {"uc-find", 1, QStringLiteral(R"({"RSTAT":1,"IDC_SAMID":"05.01"})"),
         QStringLiteral(R"({"act":"uc-find","STAT":1,"RSTAT":1,"IDC_SAMID":"05.01"})")},
        {"uc-x", 3, QStringLiteral(R"({"RSTAT":0})"), QStringLiteral(R"({"act":"uc-x","STAT":3,"RSTAT":0})")},
        // Members pass as the plug-in wrote them, escapes and all.
        {"uc-read", 1, QStringLiteral(" \r\n{\"N\":\"\\u5F20\",\"O\":{\"a\":[1,2]}}\n"),
         QStringLiteral(R"({"act":"uc-read","STAT":1,"N":"\u5F20","O":{"a":[1,2]}})")},
        {"uc-read", 1, QString(), QStringLiteral(R"({"act":"uc-read","STAT":1})")},
        {"uc-read", 0, QStringLiteral("{}"), QStringLiteral(R"({"act":"uc-read","STAT":0})")},
        {"uc-read", 1, QStringLiteral("no device"), QStringLiteral(R"({"act":"uc-read","STAT":1})")},
        {"uc-read", 1, QStringLiteral(R"({"RSTAT":1)"), QStringLiteral(R"({"act":"uc-read","STAT":1})")},
        {"uc-read", 1, QStringLiteral("[1,2]"), QStringLiteral(R"({"act":"uc-read","STAT":1})")},
        {"uc-read", 1, QStringLiteral(R"({"a":1} {"b":2})"), QStringLiteral(R"({"act":"uc-read","STAT":1})")},
        {"uc-re\"ad", -9, QString(), QStringLiteral(R"({"act":"uc-re\"ad","STAT":-9})")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUCtrl::PluginReply(QString::fromLatin1(c.act), c.stat, c.returnText), c.reply)
            << c.returnText.toStdString();
}

} // namespace

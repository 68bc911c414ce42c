#include "TGlobal.h"

#include "GUID.h"
#include "httpInfoCtrl.h"
#include "paths.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The text store lives in the program folder; each case uses names of its own and removes them.
class TGlobalTest : public ::testing::Test {
protected:
    void SetUp() override { req.Clear(); }
    void TearDown() override {
        for (const QString& f : created)
            QFile::remove(f);
    }

    QString run(const QString& msg) { return DoGlobalMethod(req, msg); }
    QString store(const QString& name) {
        const QString f =
            paths::join(paths::programFolder(), QStringLiteral("UTXT_N") + name + QStringLiteral(".txt"));
        created << f;
        return f;
    }

    httpInfoCtrl req;
    QStringList created;
};

QString stat(const QString& reply) {
    static const QRegularExpression re(QStringLiteral(R"("STAT":(-?\d+))"));
    return re.match(reply).captured(1);
}

QString textOf(const QString& reply) {
    static const QRegularExpression re(QStringLiteral(R"re("TEXT":"((?:[^"\\]|\\.)*)")re"));
    return re.match(reply).captured(1);
}

TEST_F(TGlobalTest, SetThenGetReturnsTheTextEscaped) {
    const QString file = store(QStringLiteral("tg-notes"));
    const QString set = run(QStringLiteral("act=tglobal-settxt&tfn=tg-notes&d=line1%0D%0A%22quoted%22%2F"));
    EXPECT_TRUE(set.startsWith(QStringLiteral("{\"act\":\"tglobal-settxt\",\"STAT\":1,\"DT\":\"")))
        << set.toStdString();
    EXPECT_TRUE(QFile::exists(file));
    const QString get = run(QStringLiteral("act=tglobal-gettxt&tfn=tg-notes"));
    EXPECT_TRUE(get.startsWith(QStringLiteral("{\"act\":\"tglobal-gettxt\",\"STAT\":1,\"TEXT\":\"")));
    EXPECT_EQ(textOf(get), QStringLiteral("line1\\r\\n\\\"quoted\\\"\\/"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"("DT":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"}$)"))
                    .match(get)
                    .hasMatch());
}

TEST_F(TGlobalTest, SpacesAroundTheNameAreDropped) {
    store(QStringLiteral("tg-spaced"));
    EXPECT_EQ(stat(run(QStringLiteral("act=tglobal-settxt&tfn=%20%20tg-spaced%20&d=v"))),
              QStringLiteral("1"));
    EXPECT_EQ(textOf(run(QStringLiteral("act=tglobal-gettxt&tfn=tg-spaced"))), QStringLiteral("v"));
}

TEST_F(TGlobalTest, NamesThatAreNoPlainNamesAreRefused) {
    // Separators, a drive, and control characters (NUL included) would reach the file system.
    for (const char* tfn :
         {"a%2Fb", "a%5Cb", "c:x", "..%2Fescape", "nul%00x", "tab%09x", "lf%0Ax", "del%7Fx", "c1%C2%85x"}) {
        SCOPED_TRACE(tfn);
        const QString name = QString::fromLatin1(tfn);
        EXPECT_EQ(stat(run(QStringLiteral("act=tglobal-settxt&d=x&tfn=") + name)), QStringLiteral("0"));
        const QString get = run(QStringLiteral("act=tglobal-gettxt&tfn=") + name);
        EXPECT_EQ(stat(get), QStringLiteral("1"));
        EXPECT_EQ(textOf(get), QString());
    }
    EXPECT_TRUE(TextStorePath(QStringLiteral("a/b")).isEmpty());
    EXPECT_TRUE(TextStorePath(QStringView(u"x\0y", 3).toString()).isEmpty());
    EXPECT_EQ(TextStorePath(QStringLiteral("notes")),
              paths::programFolder() + QStringLiteral("/UTXT_Nnotes.txt"));
}

TEST_F(TGlobalTest, MissingFileGivesEmptyText) {
    const QString get = run(QStringLiteral("act=tglobal-gettxt&tfn=tg-never-written"));
    EXPECT_EQ(stat(get), QStringLiteral("1"));
    EXPECT_EQ(textOf(get), QString());
}

TEST_F(TGlobalTest, GetmacListsAdaptersInAnyLetterCase) {
    for (const char* act : {"tglobal-getmac", "tglobal-GETMAC"}) {
        const QString reply = run(QStringLiteral("act=") + QLatin1String(act));
        const QRegularExpression shape(
            QStringLiteral(R"(^\{"act":"%1","STAT":1,"MACINFO":\[.*\],"DT":"[0-9 :-]{19}"\}$)")
                .arg(QLatin1String(act)));
        EXPECT_TRUE(shape.match(reply).hasMatch()) << reply.toStdString();
    }
}

TEST_F(TGlobalTest, UnknownSubCommandGivesNoReply) {
    EXPECT_EQ(run(QStringLiteral("act=tglobal-nosuch")), QString());
}

TEST(GUIDTest, IdsAreNewAndThirtyTwoUpperHexDigits) {
    const QRegularExpression shape(QStringLiteral("^[0-9A-F]{32}$"));
    const QString a = NewClientId(), b = NewClientId();
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(shape.match(b).hasMatch());
    EXPECT_NE(a, b);
}

} // namespace

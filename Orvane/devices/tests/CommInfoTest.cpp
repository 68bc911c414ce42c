#include "CommInfo.h"

#include <gtest/gtest.h>

namespace {

// A clock the test moves by hand.
struct FakeClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 400));
    CommInfo::Clock clock() {
        return [this] { return now; };
    }
};

QString take(CommInfo& info, const QString& comid, int rid = -1, int* gCodeOut = nullptr,
             int* ridOut = nullptr) {
    int gCode = 0;
    const QString text = info.GetData(comid, rid, gCode);
    if (gCodeOut) *gCodeOut = gCode;
    if (ridOut) *ridOut = rid;
    return text;
}

TEST(CommInfoTest, DataTypeStoresAnEmptyTextAsUtf8AndOthersUnchanged) {
    CommInfo info;
    EXPECT_EQ(info.DataType(), QString());
    for (const char* given : {"", "hex", "UTF-16", "gb2312"}) {
        info.DataType(QString::fromLatin1(given));
        EXPECT_EQ(info.DataType(), *given ? QString::fromLatin1(given) : QStringLiteral("utf-8")) << given;
    }
}

TEST(CommInfoTest, DataCacheKeepsItsNewestFiftyThousandCharacters) {
    CommInfo info;
    const QString a(30000, u'a');
    const QString b(30000, u'b');
    info.ComDataCache(a);
    info.ComDataCache(b);
    const QString text = take(info, QString());
    ASSERT_EQ(text.size(), 50000);
    EXPECT_EQ(text, QString(20000, u'a') + b);

    info.ComDataCache("x");
    info.ClearCache();
    EXPECT_EQ(take(info, QString()), QString());
}

TEST(CommInfoTest, StateCacheStoresARepeatOnceAndGetStateTakesItAll) {
    CommInfo info;
    int rid = -1;
    int gCode = 0;
    EXPECT_EQ(info.GetState(QString(), rid, gCode), QString());
    info.ComStateCache(";1,CTS");
    info.ComStateCache(";1,CTS");
    info.ComStateCache(";2,DSR");
    info.ComStateCache(";1,CTS"); // not a repeat of the entry before it
    EXPECT_EQ(info.GetState(QString(), rid, gCode), QStringLiteral("1,CTS;2,DSR;1,CTS"));
    EXPECT_EQ(info.GetState(QString(), rid, gCode), QString());
    EXPECT_EQ(gCode, 0);
}

TEST(CommInfoTest, StateCacheBeyondAHundredKeepsTheEntriesOfItsLast81Characters) {
    CommInfo info;
    // Entries of 10 characters: ";N,ABCDEFG" for N = 0..9, then one more makes 110.
    QString all;
    for (int n = 0; n <= 10; ++n) {
        const QString entry = QStringLiteral(";%1,ABCDEFG").arg(n % 10);
        info.ComStateCache(entry);
        all += entry;
    }
    int rid = -1;
    int gCode = 0;
    // 110 characters: searched from position 30 (counted from 1), the first entry begins at 31;
    // the take drops its leading ";".
    EXPECT_EQ(info.GetState(QString(), rid, gCode), all.mid(31));

    // A stretch without ";" empties the cache.
    info.ComStateCache(";" + QString(120, u'x'));
    EXPECT_EQ(info.GetState(QString(), rid, gCode), QString());
}

TEST(CommInfoTest, OwnerCheckRefusesOnlyAKeyedCallerThatIsNotTheOwner) {
    struct Case {
        const char* owner;
        const char* caller;
        bool refused;
    };
    const Case cases[] = {
        {"K1", "K1", false}, {"K1", "", false},  {"", "K2", false},
        {"", "", false},     {"K1", "K2", true}, {"K1", "k1", true},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        CommInfo info(clock.clock());
        info.ComIID(c.owner);
        info.ComDataCache("data");
        info.ComStateCache(";1,CTS");
        clock.now = clock.now.addSecs(3);
        int gCode = 0;
        int rid = -1;
        const QString state = info.GetState(c.caller, rid, gCode);
        EXPECT_EQ(gCode, c.refused ? 2 : 0) << c.owner << "/" << c.caller;
        gCode = 0;
        const QString data = info.GetData(c.caller, rid, gCode);
        EXPECT_EQ(gCode, c.refused ? 2 : 0) << c.owner << "/" << c.caller;
        EXPECT_EQ(data, c.refused ? QString() : QStringLiteral("data")) << c.owner << "/" << c.caller;
        EXPECT_EQ(state, c.refused ? QString() : QStringLiteral("1,CTS")) << c.owner << "/" << c.caller;
        // A refused take touches nothing: the text, the counter and the activity time stay.
        clock.now = clock.now.addSecs(3);
        EXPECT_EQ(info.IsTimeOut(), c.refused) << c.owner << "/" << c.caller;
        EXPECT_EQ(info.ReadCounter(), c.refused ? 0 : 1) << c.owner << "/" << c.caller;
        EXPECT_EQ(take(info, QString()), c.refused ? QStringLiteral("data") : QString());
    }
}

TEST(CommInfoTest, ReadCounterAndTheLastTextServeACallerWhoseCountIsBehind) {
    CommInfo info;
    int rid = 0;
    // Five takes: the counter runs to 5.
    for (int i = 1; i <= 5; ++i) {
        info.ComDataCache(QStringLiteral("t%1").arg(i));
        EXPECT_EQ(take(info, QString(), -1, nullptr, &rid), QStringLiteral("t%1").arg(i));
        EXPECT_EQ(rid, i);
    }
    // Behind (3 < 5) with nothing new: the last take again, rid unchanged.
    EXPECT_EQ(take(info, QString(), 3, nullptr, &rid), QStringLiteral("t5"));
    EXPECT_EQ(rid, 3);
    // Behind with something new: last text and the new one.
    info.ComDataCache("t6");
    EXPECT_EQ(take(info, QString(), 3, nullptr, &rid), QStringLiteral("t5t6"));
    EXPECT_EQ(rid, 6);
    // With rid -1 and an empty cache: "" even though the take before handed out text.
    EXPECT_EQ(take(info, QString(), -1, nullptr, &rid), QString());
    EXPECT_EQ(rid, -1);
    // ... and since that reset the last text, a caller behind gets nothing again either.
    EXPECT_EQ(take(info, QString(), 2), QString());
    // Setting the owner or the name resets the counter.
    info.ComIID("K");
    EXPECT_EQ(info.ReadCounter(), 0);
    info.ComDataCache("x");
    take(info, QString());
    info.ComName("COM3");
    EXPECT_EQ(info.ReadCounter(), 0);
}

TEST(CommInfoTest, ReadCounterWrapsFromAThousandToZero) {
    CommInfo info;
    int rid = 0;
    for (int i = 1; i <= 1000; ++i) {
        info.ComDataCache("x");
        take(info, QString(), -1, nullptr, &rid);
    }
    EXPECT_EQ(rid, 1000);
    info.ComDataCache("y");
    EXPECT_EQ(take(info, QString(), -1, nullptr, &rid), QStringLiteral("y"));
    EXPECT_EQ(rid, 0);
    EXPECT_EQ(info.ReadCounter(), 0);
}

TEST(CommInfoTest, CalcSendDataAssemblesPiecesInOrder) {
    CommInfo info;
    struct Step {
        const char* sdat;
        int sdi;
        int sdl;
        const char* sIID;
        const char* result;
    };
    const Step steps[] = {
        {"AB", 0, 0, "", "AB"}, // sent whole
        {"A", 1, 2, "x", ""},   {"B", 2, 2, "x", "AB"},
        {"C", 1, 3, "y", ""},   {"D", 3, 3, "y", ""}, // out of order: refused
        {"D", 2, 3, "y", ""},   {"E", 3, 3, "y", "CDE"},
        {"F", 2, 2, "z", ""}, // a new text must begin with piece 1
        {"G", 0, 0, "", "G"},
    };
    for (const Step& s : steps)
        EXPECT_EQ(info.CalcSendData(s.sdat, s.sdi, s.sdl, s.sIID), QString::fromLatin1(s.result))
            << s.sdat << " " << s.sdi;
}

TEST(CommInfoTest, IdleAfterSixClockSecondsWithoutActivity) {
    FakeClock clock;
    CommInfo info(clock.clock());
    EXPECT_FALSE(info.IsTimeOut());
    // 10:00:00.400 to 10:00:05.999 is 5 clock seconds; 10:00:06.000 is 6.
    clock.now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 5, 999));
    EXPECT_FALSE(info.IsTimeOut());
    clock.now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 6, 0));
    EXPECT_TRUE(info.IsTimeOut());
    info.ActUpdate();
    EXPECT_FALSE(info.IsTimeOut());
    // A take that passes the owner check is activity too.
    clock.now = clock.now.addSecs(6);
    EXPECT_TRUE(info.IsTimeOut());
    take(info, QString());
    EXPECT_FALSE(info.IsTimeOut());
}

} // namespace

#include "HashTable.h"
#include "codepage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class HashTableTest : public ::testing::Test {
protected:
    void SetUp() override { codepage::setAnsiName("CP936"); }
    void TearDown() override { codepage::setAnsiName({}); }
};

// Runs `call` and returns the number of the HashTableError it throws (0 when none).
int errorOf(const std::function<void()>& call, QString* description = nullptr) {
    try {
        call();
    } catch (const HashTableError& e) {
        if (description) *description = e.description;
        return e.number;
    }
    return 0;
}

TEST_F(HashTableTest, HashCodes) {
    struct Case {
        const char* page;
        const char16_t* key;
        int32_t hash;
    };
    const Case cases[] = {
        {"CP936", u"COM3", 4411262},
        {"CP936", u"COM1", 4411260},
        {"CP936", u"A", 65},
        {"CP936", u"ABCD", (65 * 65536 + 66 * 256 + 67) ^ 68},
        {"CP936", u"\u4E2D", -10544}, // 0xD6D0 read as signed 16-bit
        {"CP936", u"\u4E2D\u6587", -10544 * 256 - 12604},
        {"CP936", u"\u0E01", 63}, // not in the code page: "?"
        {"CP1252", u"\u4E2D", 63},
        {"CP1252", u"\u00E9", 233},
    };
    for (const Case& c : cases) {
        codepage::setAnsiName(c.page);
        const QString key = QString::fromUtf16(c.key);
        EXPECT_EQ(HashTable::HashCode(key), c.hash) << c.page << " " << key.toStdString();
    }
}

TEST_F(HashTableTest, KeysComeInBucketOrderThenAddingOrder) {
    HashTable t;
    t.Add("COM3", 3);
    t.Add("COM1", 1);
    EXPECT_EQ(t.Keys(), (QStringList{"COM1", "COM3"}));
    EXPECT_EQ(t.Values(), (QVariantList{1, 3}));

    // A negative hash code lands in range: U+4E2D (-10544) in bucket 720, between "B~" (638)
    // and "C!" (801).
    HashTable wide;
    for (const char16_t* k : {u"C!", u"\u4E2D", u"B~"})
        wide.Add(QString::fromUtf16(k), 0);
    EXPECT_EQ(wide.Keys(), (QStringList{"B~", QString::fromUtf16(u"\u4E2D"), "C!"}));

    HashTable one;
    one.SetSize(1, 4, 2); // a single bucket: one chain in adding order
    for (const char* k : {"d", "b", "c", "a"})
        one.Add(k, QString(k).toUpper());
    one.Remove("b");
    one.Add("e", "E");
    EXPECT_EQ(one.Keys(), (QStringList{"d", "c", "a", "e"}));
    EXPECT_EQ(one.Values(), (QVariantList{"D", "C", "A", "E"}));
    EXPECT_EQ(one.count(), 4);
}

TEST_F(HashTableTest, Errors) {
    HashTable t;
    t.Add("COM3", 1);
    struct Case {
        const char* what;
        std::function<void()> call;
        int number;
        const char* description; // nullptr: any
    };
    const Case cases[] = {
        {"Add twice", [&] { t.Add("COM3", 2); }, 457, nullptr},
        {"Exists of empty", [&] { t.Exists(""); }, 1001, "Invalid key"},
        {"Add of empty", [&] { t.Add("", 1); }, 1001, "Invalid key"},
        {"Item of empty", [&] { t.Item(""); }, 1001, "Invalid key"},
        {"Item write of empty", [&] { t.Item("", 1); }, 1001, "Invalid key"},
        {"Remove of empty", [&] { t.Remove(""); }, 1001, "Invalid key"},
        {"Remove of missing", [&] { t.Remove("COM9"); }, 5, nullptr},
        {"IgnoreCase with entries", [&] { t.IgnoreCase(true); }, 1001, "The Hash Table isn't empty"},
        {"no buckets", [&] { t.SetSize(0, 1, 1); }, 5, nullptr},
        {"GetKey beyond the pool", [&] { t.GetKey(2048); }, 9, nullptr},
    };
    for (const Case& c : cases) {
        QString description;
        EXPECT_EQ(errorOf(c.call, &description), c.number) << c.what;
        if (c.description) {
            EXPECT_EQ(description, QLatin1String(c.description)) << c.what;
        }
    }
    // None of them changed the table.
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(t.Item("COM3"), QVariant(1));
    EXPECT_FALSE(t.IgnoreCase());
    EXPECT_EQ(t.GetKey(0), QStringLiteral("COM3"));
}

TEST_F(HashTableTest, ItemReadsAndWrites) {
    HashTable t;
    EXPECT_FALSE(t.Item("COM3").isValid());
    EXPECT_FALSE(t.Exists("COM3"));
    EXPECT_EQ(t.count(), 0);
    t.Item("COM3", "a");
    EXPECT_EQ(t.count(), 1);
    t.Item("COM3", true);
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(t.Item("COM3"), QVariant(true));
    EXPECT_FALSE(t.Exists("com3")); // case-sensitive by default
}

TEST_F(HashTableTest, IgnoreCaseStoresKeysInUpperCase) {
    HashTable t;
    t.IgnoreCase(true);
    t.Add("com3", 1);
    EXPECT_TRUE(t.Exists("COM3"));
    EXPECT_TRUE(t.Exists("Com3"));
    EXPECT_EQ(t.Keys(), QStringList{"COM3"});
    EXPECT_EQ(errorOf([&] { t.Add("COM3", 2); }), 457);
    t.RemoveAll();
    EXPECT_TRUE(t.IgnoreCase()); // emptying keeps the flag
    t.IgnoreCase(false);
    EXPECT_FALSE(t.IgnoreCase());
}

TEST_F(HashTableTest, PoolGrowsByChunksWhenTheFreeListRunsOut) {
    HashTable t;
    for (int i = 1; i <= 2048; ++i)
        t.Add(QString::number(i), i);
    EXPECT_EQ(t.GetKey(2047), QStringLiteral("2048"));
    EXPECT_EQ(errorOf([&] { t.GetKey(2048); }), 9); // the pool holds 2048 slots
    t.Add("2049", 2049);
    EXPECT_EQ(t.GetKey(2048), QStringLiteral("2049"));
    EXPECT_EQ(t.GetKey(3071), QString()); // grown by 1024 unused slots
    EXPECT_EQ(errorOf([&] { t.GetKey(3072); }), 9);
    EXPECT_EQ(t.count(), 2049);
    EXPECT_EQ(t.Item("1000"), QVariant(1000));

    // Other sizes: 2 slots growing by 3.
    t.SetSize(16, 2, 3);
    EXPECT_EQ(t.count(), 0);
    for (const char* k : {"a", "b", "c"})
        t.Add(k, 0);
    EXPECT_EQ(t.GetKey(4), QString());
    EXPECT_EQ(errorOf([&] { t.GetKey(5); }), 9);
    // Sizes below 1 keep the current ones.
    t.SetSize(16, 0, -1);
    for (const char* k : {"a", "b", "c"})
        t.Add(k, 0);
    EXPECT_EQ(errorOf([&] { t.GetKey(5); }), 9);
}

TEST_F(HashTableTest, RemovedSlotsAreReusedFirst) {
    HashTable t;
    t.SetSize(8, 4, 4);
    for (const char* k : {"a", "b", "c"})
        t.Add(k, 0); // slots 1, 2, 3
    t.Remove("a");
    t.Remove("c");
    EXPECT_EQ(t.count(), 1);
    for (const char* k : {"x", "y", "z"})
        t.Add(k, 0);
    // The last removed slot first, then the one before it, then the unused slot 4.
    EXPECT_EQ(t.GetKey(2), QStringLiteral("x"));
    EXPECT_EQ(t.GetKey(0), QStringLiteral("y"));
    EXPECT_EQ(t.GetKey(3), QStringLiteral("z"));
    EXPECT_EQ(errorOf([&] { t.GetKey(4); }), 9); // nothing grew
    EXPECT_EQ(t.count(), 4);
    EXPECT_FALSE(t.Exists("a"));
    EXPECT_TRUE(t.Exists("b"));
}

struct Record {
    int port = 0;
};

TEST_F(HashTableTest, ObjectsAreStoredByReference) {
    auto record = std::make_shared<Record>();
    std::weak_ptr<Record> watch = record;
    HashTable t;
    t.Add("COM3", QVariant::fromValue(record));
    record.reset();
    t.Item("COM3").value<std::shared_ptr<Record>>()->port = 3;
    EXPECT_EQ(t.Values().first().value<std::shared_ptr<Record>>()->port, 3);
    t.Remove("COM3");
    EXPECT_TRUE(watch.expired());

    auto other = std::make_shared<Record>();
    watch = other;
    t.Item("COM4", QVariant::fromValue(other));
    other.reset();
    EXPECT_FALSE(watch.expired());
    t.RemoveAll();
    EXPECT_TRUE(watch.expired());
}

} // namespace

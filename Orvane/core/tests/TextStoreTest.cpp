#include "TextStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

TEST(TextStoreTest, AdmitsWithinTheBoundsOnly) {
    const qint64 plenty = qint64(100) * 1024 * MiB;
    const struct {
        const char* what;
        TextStore::Usage usage;
        qint64 oldBytes;
        qint64 newBytes;
        bool admitted;
    } cases[] = {
        {"a first text", {0, 0, plenty}, -1, 10, true},
        {"the last text that fits", {255, 0, plenty}, -1, 10, true},
        {"one text too many", {256, 0, plenty}, -1, 10, false},
        {"replacing one of 256", {256, 100, plenty}, 10, 20, true},
        {"up to the total", {1, 200 * MiB, plenty}, -1, 56 * MiB, true},
        {"beyond the total", {1, 200 * MiB, plenty}, -1, 56 * MiB + 1, false},
        {"growing a text beyond the total", {2, 256 * MiB, plenty}, 10, 11, false},
        {"shrinking a text of a store beyond its bounds", {300, 300 * MiB, plenty}, 16 * MiB, 2, true},
        {"the free space floor kept", {0, 0, TextStore::kMinFreeBytes + 10}, -1, 10, true},
        {"the free space floor broken", {0, 0, TextStore::kMinFreeBytes + 10}, -1, 11, false},
        {"shrinking below the floor", {1, 10, TextStore::kMinFreeBytes}, 10, 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextStore::Admits(c.usage, c.oldBytes, c.newBytes), c.admitted) << c.what;
}

TEST(TextStoreTest, FileBytesCountTheCodePage) {
    EXPECT_EQ(TextStore::FileBytes(QString()), 2);
    EXPECT_EQ(TextStore::FileBytes(QStringLiteral("abc")), 5);
    EXPECT_EQ(TextStore::FileBytes(QStringLiteral("a\u4E2D")), 5); // double-byte in CP936
}

// Beyond a bound nothing changes: no file appears and a stored text keeps its content.
TEST(TextStoreTest, WritesBeyondTheBoundsChangeNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TextStore store(dir.path());
    for (int k = 0; k < TextStore::kMaxTexts; ++k)
        ASSERT_TRUE(store.Write(QStringLiteral("t%1").arg(k), QStringLiteral("v"))) << k;
    EXPECT_FALSE(store.Write(QStringLiteral("one-more"), QStringLiteral("v")));
    EXPECT_FALSE(QFile::exists(store.PathOf(QStringLiteral("one-more"))));
    EXPECT_TRUE(store.Write(QStringLiteral("t0"), QStringLiteral("replaced")));
    EXPECT_EQ(store.Read(QStringLiteral("t0")), QStringLiteral("replaced"));
    EXPECT_EQ(store.CurrentUsage().texts, TextStore::kMaxTexts);

    // A text that takes up the whole total (a sparse file: no disk space used).
    QTemporaryDir second;
    const TextStore full(second.path());
    QFile big(full.PathOf(QStringLiteral("big")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(TextStore::kMaxTotalBytes - 4));
    big.close();
    EXPECT_TRUE(full.Write(QStringLiteral("small"), QStringLiteral("ab")));
    EXPECT_FALSE(full.Write(QStringLiteral("small"), QStringLiteral("abc")));
    EXPECT_EQ(full.Read(QStringLiteral("small")), QStringLiteral("ab"));
    EXPECT_EQ(full.CurrentUsage().totalBytes, TextStore::kMaxTotalBytes);
}

} // namespace

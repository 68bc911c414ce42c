#include "HexReceiveBuffer.h"

#include <gtest/gtest.h>

namespace {

TEST(HexReceiveBufferTest, KeepsBytesAsUpperCaseHexDigits) {
    HexReceiveBuffer b;
    b.Append(QByteArray("\x0d\x0a\xff\x00", 4));
    EXPECT_EQ(b.Length(), 8);
    EXPECT_EQ(b.Text(), QStringLiteral("0D0AFF00"));
    EXPECT_EQ(b.Bytes(2, 4), QByteArray("\x0a\xff", 2));
    EXPECT_EQ(b.Text(4), QStringLiteral("FF00"));
    b.Remove(2);
    EXPECT_EQ(b.Text(), QStringLiteral("0AFF00"));
    b.Remove(100);
    EXPECT_EQ(b.Length(), 0);
}

TEST(HexReceiveBufferTest, SearchCountsByteBoundariesOnly) {
    HexReceiveBuffer b;
    // 30 D0 A0 D0 A0: "30D0A0D0A0" holds 0D0A0D0A at digit 1, which straddles bytes.
    b.Append(QByteArray("\x30\xD0\xA0\xD0\xA0", 5));
    EXPECT_EQ(b.IndexOf("0D0A0D0A", 0), -1);
    b.Append(QByteArray("\r\n\r\n", 4));
    EXPECT_EQ(b.IndexOf("0D0A0D0A", 0), 10);
    EXPECT_EQ(b.IndexOf("0D0A0D0A", 11), -1);
}

TEST(HexReceiveBufferTest, FrontRemovalKeepsContentAcrossCompaction) {
    HexReceiveBuffer b;
    QByteArray all;
    for (int i = 0; i < 4000; ++i) {
        QByteArray piece(100, char(i % 251));
        b.Append(piece);
        all += piece;
        if (i % 3 == 0) {
            b.Remove(120);
            all.remove(0, 60);
        }
    }
    EXPECT_EQ(b.Length(), all.size() * 2);
    EXPECT_EQ(b.Bytes(0, b.Length()), all);
}

// Take hands out the front and keeps the rest, whether it takes all of the content (moved out)
// or a part of it, also after bytes were removed before it.
TEST(HexReceiveBufferTest, TakeHandsOutTheFrontAndKeepsTheRest) {
    const QByteArray content = QByteArray("0123456789abcdef").repeated(4096);
    const struct {
        qint64 removedBytes;
        qint64 takenBytes;
    } cases[] = {{0, content.size()}, {0, 1000}, {40000, content.size() - 40000}, {40000, 5}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.removedBytes << " removed, " << c.takenBytes << " taken");
        HexReceiveBuffer b;
        b.Reserve(2 * content.size());
        b.Append(content);
        b.Remove(2 * c.removedBytes);
        EXPECT_EQ(b.Take(2 * c.takenBytes), content.mid(c.removedBytes, c.takenBytes));
        EXPECT_EQ(b.Bytes(0, b.Length()), content.mid(c.removedBytes + c.takenBytes));
        b.Append("xy");
        EXPECT_EQ(b.Bytes(0, b.Length()), content.mid(c.removedBytes + c.takenBytes) + "xy");
    }
}

} // namespace

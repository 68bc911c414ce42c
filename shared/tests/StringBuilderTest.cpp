#include "cStringBulider.h"

#include <gtest/gtest.h>

namespace {

cStringBulider builderWith(const QString& text) {
    cStringBulider b;
    b.Append(text);
    return b;
}

TEST(StringBuilderTest, NewBuilderIsEmpty) {
    cStringBulider b;
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.ToString(), QString());
    EXPECT_EQ(b.LastIndexOf(u"x", false), -1);
    EXPECT_EQ(b.IndexOf(u"x", false), -1);
}

TEST(StringBuilderTest, AppendKeepsEveryPieceAcrossGrowth) {
    cStringBulider b;
    QString expected;
    for (int i = 0; i < 2000; ++i) {
        QString piece = QString::number(i) + u',';
        b.Append(piece);
        expected += piece;
    }
    EXPECT_EQ(b.ToString(), expected);
    EXPECT_EQ(b.Length(), expected.size());
}

TEST(StringBuilderTest, Remove) {
    struct Case {
        const char16_t* text;
        int sIdx;
        int rlen;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"abcdefg", 3, 2, u"abcfg"},    {u"abcdefg", 0, 7, u""},       {u"abcdefg", 0, 100, u""},
        {u"abcdefg", 0, 3, u"defg"},     {u"abcdefg", -5, 2, u"cdefg"}, // a negative start counts as 0
        {u"abcdefg", 5, 10, u"abcde"},                                  // removal runs past the end
        {u"abcdefg", 7, 1, u"abcdefg"},                                 // a start at the end removes nothing
        {u"abcdefg", 2, -1, u"abcdefg"},                                // a negative length removes nothing
    };
    for (const Case& c : cases) {
        cStringBulider b = builderWith(QString::fromUtf16(c.text));
        b.Remove(c.sIdx, c.rlen);
        EXPECT_EQ(b.ToString(), QString::fromUtf16(c.expected)) << c.sIdx << "," << c.rlen;
    }
}

TEST(StringBuilderTest, RemovingFromTheFrontThenAppendingKeepsOrder) {
    cStringBulider b;
    QString expected;
    for (int i = 0; i < 500; ++i) {
        b.Append(u"0123456789");
        expected += u"0123456789";
        b.Remove(0, 7);
        expected.remove(0, 7);
        ASSERT_EQ(b.ToString(), expected) << i;
    }
    EXPECT_EQ(b.LastIndexOf(u"0123", false), expected.lastIndexOf(u"0123") + 1);
}

TEST(StringBuilderTest, LastIndexOf) {
    struct Case {
        const char16_t* content;
        const char16_t* str;
        bool ignoreCase;
        int expected;
    };
    const Case cases[] = {
        {u"410D0A0D0A42", u"0D0A", true, 7}, {u"0d0a", u"0D0A", true, 1}, {u"0d0a", u"0D0A", false, -1},
        {u"abcabc", u"abc", false, 4}, // ends exactly at the end of the content
        {u"ab", u"abc", false, -1},    // longer than the content
        {u"0D0A0D0A", u"0D0A0D0A", true, 1},
    };
    for (const Case& c : cases) {
        cStringBulider b = builderWith(QString::fromUtf16(c.content));
        EXPECT_EQ(b.LastIndexOf(QStringView(c.str), c.ignoreCase), c.expected)
            << QString::fromUtf16(c.content).toStdString();
    }
}

TEST(StringBuilderTest, IndexOfFindsAnyCharacterOfTheSet) {
    cStringBulider b = builderWith(QStringLiteral("hello"));
    EXPECT_EQ(b.IndexOf(u"xl", false), 3);
    EXPECT_EQ(b.IndexOf(u"L", true), 3);
    EXPECT_EQ(b.IndexOf(u"L", false), 6); // none: Length() + 1
}

TEST(StringBuilderTest, ClearEmptiesAndByteModeStays) {
    cStringBulider b;
    b.AppendBytes(QByteArray("abc"));
    EXPECT_EQ(b.Length(), 3);
    EXPECT_EQ(b.ToBytes(), QByteArray("abc"));
    b.Clear();
    b.Append(u"xy");
    EXPECT_EQ(b.Length(), 4); // still counting bytes
    b.removeByt(0, 1);
    EXPECT_EQ(b.Length(), 4);
    b.removeByt(0, -1);
    EXPECT_EQ(b.Length(), 0);
}

} // namespace

namespace {

TEST(StringBuilderTest, ToStringIsASnapshot) {
    cStringBulider b = builderWith(QStringLiteral("abc"));
    const QString before = b.ToString();
    b.Append(u"def");
    b.Remove(0, 2);
    EXPECT_EQ(before, QStringLiteral("abc"));
    EXPECT_EQ(b.ToString(), QStringLiteral("cdef"));
}

TEST(StringBuilderTest, ByteModeKeepsTheTextBytesBeforeIt) {
    cStringBulider b = builderWith(QStringLiteral("ab"));
    b.AppendBytes(QByteArray("c"));
    EXPECT_EQ(b.Length(), 5);
    EXPECT_EQ(b.ToBytes(), QByteArray("a\0b\0c", 5));
    EXPECT_EQ(b.ToString(), QStringLiteral("ab")); // the odd last byte is left out
    b.AppendBytes(QByteArray("\0", 1));
    EXPECT_EQ(b.ToString(), QStringLiteral("abc"));
    EXPECT_EQ(b.LastIndexOf(u"BC", true), 2);
    b.AppendBytes(QByteArray());
    EXPECT_EQ(b.Length(), 6);
}

} // namespace

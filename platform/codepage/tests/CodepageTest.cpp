#include "codepage.h"

#include <gtest/gtest.h>

namespace {

class CodepageTest : public ::testing::Test {
protected:
    void TearDown() override { codepage::setAnsiName({}); }
};

TEST_F(CodepageTest, DefaultsToCp936WhenUnset) {
    if (qEnvironmentVariableIsSet("ORVANE_ANSI_CODEPAGE")) GTEST_SKIP() << "environment sets a code page";
    EXPECT_EQ(codepage::ansiName(), "CP936");
}

TEST_F(CodepageTest, WidthAndCodeFollowTheCodePage) {
    struct Case {
        const char* page;
        char16_t unit;
        int width;
        int16_t code;
    };
    const Case cases[] = {
        {"CP936", u'C', 1, 67},
        {"CP936", u'\u4E2D', 2, static_cast<int16_t>(0xD6D0)}, // 中 is D6 D0 in GBK
        {"CP936", u'\u00E9', 2, static_cast<int16_t>(0xA8A6)}, // é has a double-byte form in GBK
        {"CP936", u'\u0E01', 1, 63},                           // Thai: not in GBK, becomes "?"
        {"CP936", char16_t(0xD800), 1, 63},                    // lone surrogate
        {"CP1252", u'\u00E9', 1, 0xE9},
        {"CP1252", u'\u4E2D', 1, 63},
    };
    for (const Case& c : cases) {
        codepage::setAnsiName(c.page);
        EXPECT_EQ(codepage::ansiWidth(c.unit), c.width) << c.page << " U+" << std::hex << int(c.unit);
        EXPECT_EQ(codepage::ansiCode(c.unit), c.code) << c.page << " U+" << std::hex << int(c.unit);
    }
}

TEST_F(CodepageTest, AnsiRoundTripReplacesWhatTheCodePageLacks) {
    codepage::setAnsiName("CP936");
    EXPECT_EQ(codepage::toAnsi(u"a\u4E2Db"), QByteArray("a\xD6\xD0"
                                                        "b"));
    EXPECT_EQ(codepage::fromAnsi(QByteArray("a\xD6\xD0"
                                            "b")),
              QString::fromUtf16(u"a\u4E2Db"));
    // A character outside the BMP is one "?", not two.
    EXPECT_EQ(codepage::toAnsi(QString::fromUtf16(u"x\U0001F600y")), QByteArray("x?y"));
    // A lead byte without its trail byte at the end.
    EXPECT_EQ(codepage::fromAnsi(QByteArray("ab\xD6")), QString::fromUtf16(u"ab\uFFFD"));
}

TEST_F(CodepageTest, LeftAnsiBytesKeepsWholeCharactersOnly) {
    codepage::setAnsiName("CP936");
    struct Case {
        const char16_t* text;
        qsizetype maxBytes;
        const char16_t* kept;
    };
    const Case cases[] = {
        {u"abc", 2, u"ab"},   {u"abc", 5, u"abc"},
        {u"a中b", 2, u"a"},                     // 中 takes two bytes: it does not fit in one
        {u"a中b", 3, u"a中"}, {u"😀x", 1, u"😀"}, // a surrogate pair is one "?"
        {u"ab", 0, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codepage::leftAnsiBytes(QStringView(c.text), c.maxBytes), QStringView(c.kept))
            << c.maxBytes;
}

TEST_F(CodepageTest, NamedCharsets) {
    bool ok = false;
    EXPECT_EQ(codepage::encode(u"\u00E9", "utf-8", &ok), QByteArray("\xC3\xA9"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(codepage::decode(QByteArray("\xC3\xA9"), "UTF-8", &ok), QString::fromUtf16(u"\u00E9"));
    EXPECT_EQ(codepage::decode(QByteArray("\xA4"), "iso-8859-15", &ok), QString::fromUtf16(u"\u20AC"));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(codepage::encode(u"x", "no-such-charset", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(codepage::isKnownCharset("no-such-charset"));
    EXPECT_TRUE(codepage::isKnownCharset("gb2312"));
    // Invalid UTF-8 becomes U+FFFD and decoding goes on.
    EXPECT_EQ(codepage::decode(QByteArray("a\xFF"
                                          "b"),
                               "utf-8"),
              QString::fromUtf16(u"a\uFFFDb"));
}

} // namespace

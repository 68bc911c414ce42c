#include "HttpData.h"
#include "codepage.h"

#include <gtest/gtest.h>

using namespace HttpData;

namespace {

TEST(HttpDataTest, GetUrlParam) {
    struct Case {
        const char* text;
        const char* name;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"/vexor/open?port=COM3&baud=9600", "baud", u"9600"},
        {"/vexor/open?port=COM3&baud=9600", "Baud", u""},
        {"/vexor/open", "port", u""},
        {"port=COM3", "port", u"COM3"},
        {"a=1&a=2", "a", u"2"},
        {"a=1&a=", "a", u""},
        {"a=  7  ", "a", u"7"},
        {"a=x+y", "a", u"x y"},
        {"act=vexor-send&d=what?port=COM9", "port", u"COM9"}, // read after the "?" only
        {"act=vexor-send&d=what?port=COM9", "act", u""},
        {"a&a=3&&b=4", "b", u"4"},
        {"ab=1&b=2", "b", u"2"},
        {"d=%E4%B8%AD", "d", u"\u4E2D"},
        {"a=1&xa=2&ya=3", "a", u"1"}, // "a=" inside a piece is no match
        {"a=a=1", "a", u"a=1"},
        {"=5&=6", "", u"6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetUrlParam(QString::fromUtf8(c.text), QString::fromUtf8(c.name)),
                  QString::fromUtf16(c.expected))
            << c.text << " / " << c.name;
    }
    // A text of a million empty pieces is read like any other.
    const QString many = QStringLiteral("x=0") + QString(1 << 20, u'&') + QStringLiteral("x=1&");
    EXPECT_EQ(GetUrlParam(many, QStringLiteral("x")), QStringLiteral("1"));
    EXPECT_EQ(GetUrlParam(many, QStringLiteral("y")), QString());
}

TEST(HttpDataTest, UrlDecode) {
    struct Case {
        const char* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"%E4%B8%AD", u"\u4E2D"},
        {"%C3%A9", u"\u00E9"},
        {"a+b%20c", u"a b c"},
        {"%41%42", u"AB"},
        {"%f0%9f%98%80", u"\U0001F600"}, // above U+FFFF: a surrogate pair
        {"100%", u"100%"},               // "%" without digits stays
        {"%4", u"%4"},
        {"%zz", u"%zz"},
        {"%80x", u"\uFFFDx"},        // a byte that starts no sequence
        {"%E4%B8", u"\uFFFD\uFFFD"}, // sequence cut short
        {"%C0%80", u"\uFFFD\uFFFD"}, // overlong form
        {"%E4xB8yAD", u"\u4E2D"},    // only the hex pairs count, three characters apart
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlDecode(QString::fromUtf8(c.text)), QString::fromUtf16(c.expected)) << c.text;
    }
}

class JsonEscapeTest : public ::testing::Test {
protected:
    void TearDown() override { codepage::setAnsiName({}); }
};

TEST_F(JsonEscapeTest, EscapesTheJsonSpecials) {
    codepage::setAnsiName("CP936");
    EXPECT_EQ(JsonEscape(QStringLiteral("a\"b\\c/d\te\rf\ng")),
              QStringLiteral("a\\\"b\\\\c\\/d\\te\\rf\\ng"));
    EXPECT_EQ(JsonEscape(QString()), QString());
}

// A control character in a reply would make it invalid JSON.
TEST_F(JsonEscapeTest, OtherControlCharactersTakeTheUnicodeForm) {
    codepage::setAnsiName("CP936");
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {QString(QChar(0)), QStringLiteral("\\u0000")},
        {QStringLiteral("a") + QChar(1) + QStringLiteral("b"), QStringLiteral("a\\u0001b")},
        {QString(QChar(8)) + QChar(0x0C), QStringLiteral("\\u0008\\u000C")},
        {QString(QChar(0x1F)) + QChar(0x20) + QChar(0x7F), QStringLiteral("\\u001F \x7F")},
        {QString(QChar(9)) + QChar(0x1B) + QChar(0x4E2D), QStringLiteral("\\t\\u001B\\u4E2D")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonEscape(c.text), c.expected) << c.expected.toStdString();
}

TEST_F(JsonEscapeTest, WideCharactersDependOnTheCodePage) {
    struct Case {
        const char* page;
        const char16_t* text;
        const char16_t* expected;
        bool wide;
    };
    const Case cases[] = {
        {"CP936", u"\u4E2D", u"\\u4E2D", true},
        {"CP936", u"x\u4E2D\u6587y", u"x\\u4E2D\\u6587y", true},
        {"CP936", u"\u00E9", u"\\u00E9", true}, // GBK has a double-byte é
        {"CP936", u"\u0E01", u"\u0E01", false}, // not in GBK: single "?"
        {"CP1252", u"\u4E2D", u"\u4E2D", false},
        {"CP1252", u"\u00E9", u"\u00E9", false},
        {"CP932", u"\u3042", u"\\u3042", true},
        {"CP936", u"a\U0001F600b", u"a\U0001F600b", false}, // surrogate pairs pass
        {"CP936", u"\u4E2D\"/\u6587", u"\\u4E2D\\\"\\/\\u6587", true},
    };
    for (const Case& c : cases) {
        codepage::setAnsiName(c.page);
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(JsonEscape(text), QString::fromUtf16(c.expected)) << c.page;
        EXPECT_EQ(HasWideChars(text), c.wide) << c.page;
    }
    EXPECT_FALSE(HasWideChars(QString()));
}

} // namespace

#include "CommonUnit.h"

#include <gtest/gtest.h>

namespace {

TEST(CommonUnitTest, HexStr2BytesReadsPairsAndStopsAtTheFirstBadOne) {
    struct Case {
        const char* text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"48656C6C6F", QByteArrayLiteral("Hello")},
        {"0d0A", QByteArrayLiteral("\r\n")},             // either case
        {"ABC", QByteArray("\xAB", 1)},                  // a last odd digit is ignored
        {"41G142", QByteArray("\x41\x00\x00", 3)},       // stops at G1; the count stays
        {"G1", QByteArray(1, '\0')},                     //
        {"4 41", QByteArray("\x00\x00", 2)},             // a blank is no digit
        {"00FF7f80", QByteArray("\x00\xFF\x7F\x80", 4)}, //
        {"", QByteArray()},                              //
        {"A", QByteArray()},                             //
        {"+1", QByteArray(1, '\0')},                     // a sign is no digit
        {"\xD6\xD0"
         "41",
         QByteArray("\x00\x00", 2)}, // ANSI bytes of a Chinese character
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexStr2Bytes(QByteArray(c.text)), c.bytes) << c.text;
}

TEST(CommonUnitTest, SplitByDelimiterDropsEmptyPiecesExceptTheLast) {
    struct Case {
        const char* text;
        const char* delimiter;
        QStringList pieces;
    };
    const Case cases[] = {
        {"9600,N,8,1", ",", {"9600", "N", "8", "1"}},
        {"9600,,8,1", ",", {"9600", "8", "1"}},
        {",9600,", ",", {"9600", ""}},
        {"9600", ",", {"9600"}},
        {"", ",", {""}},
        {",,,", ",", {""}},
        {"a::b::", "::", {"a", "b", ""}},
        {"a:::b", "::", {"a", ":b"}},
        {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitByDelimiter(QString::fromLatin1(c.text), QString::fromLatin1(c.delimiter)), c.pieces)
            << c.text << " / " << c.delimiter;
}

} // namespace

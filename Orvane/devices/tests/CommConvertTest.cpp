#include "CommCtrl.h"

#include "codepage.h"

#include <gtest/gtest.h>

namespace {

class CommConvertTest : public ::testing::Test {
protected:
    void SetUp() override { codepage::setAnsiName("CP936"); }
    void TearDown() override { codepage::setAnsiName({}); }
};

TEST_F(CommConvertTest, HexRoutines) {
    EXPECT_EQ(CommCtrl::Bytes2HexStr(QByteArray("\x0a\xff", 2)), QStringLiteral("0AFF"));
    EXPECT_EQ(CommCtrl::Bytes2HexStr({}), QString());
    EXPECT_EQ(CommCtrl::Byt2Hex(10), QStringLiteral("A"));
    EXPECT_EQ(CommCtrl::Byt2Hex(0), QStringLiteral("0"));
    EXPECT_EQ(CommCtrl::Byt2Hex(0xAB), QStringLiteral("AB"));

    struct ByteCase {
        const char* text;
        int byte;
    };
    for (const ByteCase& c : {ByteCase{"ff", 255},
                              {"FF", 255},
                              {"0a", 10},
                              {"7", 7},
                              {"G1", 0},
                              {"", 0},
                              {"100", 0},
                              {"00ff", 255},
                              {" 1", 0}})
        EXPECT_EQ(CommCtrl::Hex2Byt(c.text), c.byte) << c.text;

    struct BytesCase {
        const char* text;
        QByteArray bytes;
    };
    const BytesCase cases[] = {
        {"", {}},
        {"0AFF", QByteArray("\x0a\xff", 2)},
        {"0aff", QByteArray("\x0a\xff", 2)},
        {"41G142", QByteArray("\x41\x00\x42", 3)}, // a pair that is no number gives 0, the rest goes on
        {"414", QByteArray("\x41", 1)},            // a last single digit is dropped
        {"4", {}},
    };
    for (const BytesCase& c : cases)
        EXPECT_EQ(CommCtrl::HexStr2Bytes(c.text), c.bytes) << c.text;
}

TEST_F(CommConvertTest, SendAndReceiveByDataType) {
    struct Case {
        QString dataType;
        QString text; // the page's side
        QString hex;  // the port's side
    };
    const Case cases[] = {
        {"utf-8", "AB", "4142"}, // no byte-order mark
        {"utf-8", QStringLiteral("中\"\n"), "E4B8AD220A"},
        {"unicode", QStringLiteral("中A"), "D6D041"}, // the ANSI code page, CP936
        {"gb2312", QStringLiteral("中"), "D6D0"},
        {"big5", QStringLiteral("中"), "A4A4"},
        {"iso-8859-1", QStringLiteral("é"), "E9"},
        {"utf-16", QStringLiteral("A中"), "41002D4E"}, // little-endian, no byte-order mark
        {"utf-16le", "A", "4100"},
        {"utf-16be", "A", "0041"},
        {"utf-32", "A", "41000000"},
        {"ucs-2", "A", "4100"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommCtrl::SendConversion(c.text, c.dataType), c.hex) << c.dataType.toStdString();
        EXPECT_EQ(CommCtrl::ReceiveConversion(c.hex, c.dataType), c.text) << c.dataType.toStdString();
    }
}

TEST_F(CommConvertTest, HexDataTypeCarriesTheTextItself) {
    EXPECT_EQ(CommCtrl::SendConversion("01 02 0a", "hex"), QStringLiteral("01020a"));
    EXPECT_EQ(CommCtrl::SendConversion(" zz\t1 ", "hex"), QStringLiteral("zz\t1")); // only blanks go
    EXPECT_EQ(CommCtrl::ReceiveConversion("4142", "hex"), QStringLiteral("4142"));
    EXPECT_EQ(CommCtrl::ReceiveConversion("", "hex"), QStringLiteral("00"));
}

TEST_F(CommConvertTest, AnUnknownCharacterSetGivesEmptyTextBothWays) {
    EXPECT_EQ(CommCtrl::SendConversion("AB", "no-such-set"), QString());
    EXPECT_EQ(CommCtrl::ReceiveConversion("4142", "no-such-set"), QString());
    EXPECT_EQ(CommCtrl::TextToHex("AB", ""), QString());
}

TEST_F(CommConvertTest, APortOpensWithTheBuiltInTypesAndTheSetsIconvConvertsBothWays) {
    for (const char* known : {"", "utf-8", "hex", "unicode", "gbk", "latin1", "utf-16", "utf-32", "big5"})
        EXPECT_TRUE(CommCtrl::KnownDataType(QString::fromLatin1(known))) << known;
    // Upper case and blanks are the open's to remove: "HEX" would be a character set.
    for (const char* unknown : {"no-such-charset", "HEX", " ", "utf-9"})
        EXPECT_FALSE(CommCtrl::KnownDataType(QString::fromLatin1(unknown))) << unknown;
}

TEST_F(CommConvertTest, ByteOrderMarksOfAnySetAreLeftOut) {
    // Some of iconv's names write a mark: it goes, the byte order the set chose stays.
    EXPECT_EQ(CommCtrl::TextToHex("AB", "csunicode"), QStringLiteral("41004200"));
    EXPECT_EQ(CommCtrl::TextToHex("AB", "UTF-16"), QStringLiteral("41004200"));
    EXPECT_EQ(CommCtrl::TextToHex("AB", "ucs-4"), QStringLiteral("0000004100000042"));
    // A mark the page itself sends is text like any other and stays.
    EXPECT_EQ(CommCtrl::TextToHex(QStringLiteral("\uFEFFA"), "utf-8"), QStringLiteral("EFBBBF41"));
    // Receiving does not look for a mark.
    EXPECT_EQ(CommCtrl::HexToText("EFBBBF41", "utf-8"), QStringLiteral("\uFEFFA"));
}

} // namespace

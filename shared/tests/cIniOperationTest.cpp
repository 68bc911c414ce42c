#include "cIniOperation.h"
#include "DriveRoot.h"
#include "TestFiles.h"
#include "codepage.h"
#include "paths.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class cIniOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        codepage::setAnsiName("CP936");
        m_ini.path(m_root.path() + "/VevuduTemp/Vevudu.cfg");
        QDir().mkpath(m_root.path() + "/VevuduTemp");
    }
    void TearDown() override { codepage::setAnsiName({}); }

    DriveRoot m_root;
    cIniOperation m_ini;
};

TEST_F(cIniOperationTest, PathRule) {
    const QString p = paths::programFolder();
    const QString t = m_root.path();
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {t + "/VevuduTemp/Vevudu.cfg", t + "/VevuduTemp/Vevudu.cfg"},
        {QString(t).replace('/', '\\') + "\\Pavisto\\PVX.cfg", t + "/Pavisto/PVX.cfg"},
        {"..\\x.cfg", QFileInfo(p).absolutePath() + "/x.cfg"},
        {"\\x.cfg", p + "/x.cfg"}, // unlike GetFullPath: under the program folder
        {".\\x.cfg", p + "/x.cfg"},
        {"/x.cfg", p + "/x.cfg"},
        {"x.cfg", p + "/x.cfg"},
        {"sub\\\\x.cfg", p + "/sub/x.cfg"},
    };
    cIniOperation ini;
    EXPECT_EQ(ini.path(), p + "/OVGS.cfg");
    for (const Case& c : cases) {
        ini.path(c.text);
        EXPECT_EQ(ini.path(), c.expected) << c.text.toStdString();
    }
}

TEST_F(cIniOperationTest, ValuesAreCutAt256CharactersWrittenAnd255BytesRead) {
    const QString value300 = QString(100, u'a') + QString(100, u'b') + QString(100, u'c');
    ASSERT_TRUE(m_ini.WriteIni("S", "long", value300));
    EXPECT_EQ(bytesOf(m_ini.path()), "[S]\r\nlong=" + value300.left(256).toLatin1() + "\r\n");
    EXPECT_EQ(m_ini.ReadIni("S", "long"), value300.left(255));

    // 200 double-byte characters: 400 bytes written, 127 characters (254 bytes) read back.
    const QString wide(200, QChar(0x4E2D));
    ASSERT_TRUE(m_ini.WriteIni("S", "wide", wide));
    EXPECT_EQ(m_ini.ReadIni("S", "wide"), wide.left(127));
}

TEST_F(cIniOperationTest, ReadIniTrimsSpaces) {
    struct Case {
        const char16_t* written;
        const char16_t* read;
    };
    const Case cases[] = {
        {u"  7  ", u"7"},
        {u"\u4E2D\u6587", u"\u4E2D\u6587"},
        {u"\" spaced \"", u"spaced"}, // the quotes go first, then the spaces
        {u"", u""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_ini.WriteIni("S", "k", QString::fromUtf16(c.written)));
        EXPECT_EQ(m_ini.ReadIni("S", "k"), QString::fromUtf16(c.read));
    }
    EXPECT_EQ(m_ini.ReadIni("S", "missing"), QString());
    EXPECT_EQ(m_ini.ReadIni("Missing", "k"), QString());
}

TEST_F(cIniOperationTest, GetLongRoundsHalfToEven) {
    struct Case {
        const char* text; // nullptr: the key is missing
        int32_t number;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"abc", 0},
        {" 7 ", 7},
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {"2.51", 3},
        {"-0.4", 0},
        {"1e3", 1000},
        {"+12", 12},
        {".5", 0},
        {"2147483647", 2147483647},
        {"2147483647.5", 0},
        {"2147483648", 0},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", 0},
        {"0x10", 0},
        {"12abc", 0},
        {"1,000", 0},
        {"inf", 0},
        {"nan", 0},
    };
    for (const Case& c : cases) {
        if (c.text) {
            ASSERT_TRUE(m_ini.WriteIni("S", "n", QString::fromLatin1(c.text)));
        }
        const QString key = c.text ? QStringLiteral("n") : QStringLiteral("missing");
        EXPECT_EQ(m_ini.GetLong("S", key), c.number) << (c.text ? c.text : "(missing)");
    }
}

TEST_F(cIniOperationTest, SetLongWritesDecimalText) {
    for (int32_t n : {-1, 0, 42, INT32_MIN, INT32_MAX}) {
        ASSERT_TRUE(m_ini.SetLong("ScanState", "MS_IDX", n));
        EXPECT_EQ(m_ini.ReadIni("ScanState", "MS_IDX"), QString::number(n));
        EXPECT_EQ(m_ini.GetLong("ScanState", "MS_IDX"), n);
    }
    EXPECT_EQ(bytesOf(m_ini.path()), QByteArray("[ScanState]\r\nMS_IDX=2147483647\r\n"));
}

TEST_F(cIniOperationTest, ALineBreakInAValueIsRefused) {
    ASSERT_TRUE(m_ini.SetLong("PVX", "STAT", 0));
    const QByteArray before = bytesOf(m_ini.path());
    EXPECT_FALSE(m_ini.WriteIni("PVX", "URL", "http://example/\r\nSTAT=3"));
    EXPECT_FALSE(m_ini.WriteIni("PVX", "URL", "a\nCSTAT=1"));
    EXPECT_FALSE(m_ini.WriteIni("PVX", "A=B", "1"));
    EXPECT_EQ(bytesOf(m_ini.path()), before);
    EXPECT_EQ(m_ini.GetLong("PVX", "STAT"), 0);
    EXPECT_EQ(m_ini.ReadIni("PVX", "CSTAT"), QString());
    // A line break beyond the 256 characters that are written is cut away before it counts.
    EXPECT_TRUE(m_ini.WriteIni("PVX", "URL", QString(256, u'u') + "\r\nSTAT=3"));
    EXPECT_EQ(m_ini.GetLong("PVX", "STAT"), 0);
}

TEST_F(cIniOperationTest, WriteFailsWithoutTheFolder) {
    m_ini.path(m_root.path() + "/NoFolder/x.cfg");
    EXPECT_FALSE(m_ini.WriteIni("S", "k", "v"));
    EXPECT_FALSE(m_ini.SetLong("S", "k", 1));
    EXPECT_EQ(m_ini.GetLong("S", "k"), 0);
    EXPECT_FALSE(QFileInfo::exists(m_ini.path()));
}

} // namespace

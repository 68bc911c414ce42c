// The capture program's support routines: colours, its own folder and file routines, the
// exchange file's limits.
#include "ProgramState.h"
#include "support/Common.h"
#include "support/FileOperator.h"
#include "support/ImageUtils.h"
#include "support/iniOperation.h"

#include "DriveRoot.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "codepage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace pavisto;

// A "#" form is read with red in the low byte, so "#FF0000" gives 0x0000FF; any other text is read
// as a number, with blanks skipped, "&H" and "&O" prefixes, an exponent, halves rounded to even
// and 0 past the whole-number range.
TEST(ColourTest, ParseColor) {
    struct Case {
        const char* text;
        ColorRef colour;
    };
    const Case cases[] = {
        {"", 0},
        {"#000", 0},
        {"#FF0000", 0x0000FF},
        {"#00FF00", 0x00FF00},
        {"#0000ff", 0xFF0000},
        {"#123", 0x123123},
        {"#F00", 0xF00F00}, // not the HTML short form
        {"#12345", 0},
        {"#1234567", 0},
        {"#GG0000", 0},    // reading stops at the first non-hex digit
        {"#00GG00", 0x00}, // "00" + "GG..." stops after the blue digits
        {"#0000GG", 0},
        {"ab#cdef", 0xEFCDB}, // "#" anywhere: characters 6-7, 4-5, 2-3
        {"255", 255},
        {" 2 5 5 ", 255}, // blanks skipped wherever they stand
        {"16777215", 0xFFFFFF},
        {"12abc", 12},
        {"2.5", 2}, // halves to even
        {"3.5", 4},
        {"1e3", 1000},
        {"&HFF", 255},
        {"&h00ff00", 0x00FF00},
        {"&O17", 15},
        {"x", 0},
        {"-", 0},
        {"99999999999", 0}, // beyond a whole number: nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseColor(QString::fromUtf8(c.text)), c.colour) << c.text;
}

// InvertColor flips all 24 bits, so 0x123456 gives 0xFFFFFF - 0x123456 = 0xEDCBA9; ToQColor takes
// the low byte as red.
TEST(ColourTest, InvertColor) {
    EXPECT_EQ(InvertColor(0), 0xFFFFFF);
    EXPECT_EQ(InvertColor(0x0000FF), 0xFFFF00);
    EXPECT_EQ(InvertColor(0x123456), 0xEDCBA9);
    EXPECT_EQ(ToQColor(0x0000FF), QColor(255, 0, 0));
}

// Resets the program state before each test; exchange() without a name gives the folder itself.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
    QString exchange(const QString& name = QString()) const {
        return m_root.path() + QStringLiteral("/Pavisto") + (name.isEmpty() ? QString() : u'/' + name);
    }
    DriveRoot m_root;
};

// WriteIni stores at most 128 bytes and ReadIni gives back at most 127, even from a longer value
// written straight into the file; reading trims blanks, and a missing key reads as "".
TEST_F(ExchangeTest, IniValuesAreCutOnWritingAndOnReading) {
    EXPECT_TRUE(WriteIni("SCSTATS", "CURL", QString(300, u'a')));
    EXPECT_EQ(ReadIni("SCSTATS", "CURL"), QString(127, u'a'));
    const QByteArray file = bytesOf(exchange("PVX.cfg"));
    EXPECT_TRUE(file.contains("CURL=" + QByteArray(128, 'a') + "\r\n")) << file.constData();

    QFile f(exchange("PVX.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[SCSTATS]\r\nCURL=" + QByteArray(200, 'b') + "\r\nSTAT=   abc  \r\n");
    f.close();
    EXPECT_EQ(ReadIni("SCSTATS", "CURL"), QString(127, u'b'));
    EXPECT_EQ(ReadIni("SCSTATS", "STAT"), "abc");
    EXPECT_EQ(ReadIni("SCSTATS", "CSTAT"), "");
    // Two-byte characters of the code page count as two of the 127 bytes.
    EXPECT_TRUE(WriteIni("SCSTATS", "CURL", QString(100, u'中')));
    // "中" takes two bytes in the code page, so 127 bytes hold 63 whole characters (126 bytes).
    EXPECT_EQ(ReadIni("SCSTATS", "CURL"), QString(63, u'中'));
}

// ReadIniWhole has no length limit: an address of over 40000 bytes ending in a two-byte character
// comes back whole, trimmed of blanks; a missing key gives "".
TEST_F(ExchangeTest, APageAddressIsReadWhole) {
    ASSERT_TRUE(QDir().mkpath(exchange()));
    QFile f(exchange("PVX.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray address = "http://a.test/?" + QByteArray(40000, 'q') + "&c=" + codepage::toAnsi(u"中");
    f.write("[SCSTATS]\r\nCURL=  " + address + "  \r\nSTAT=2\r\n");
    f.close();
    EXPECT_EQ(ReadIniWhole("SCSTATS", "CURL"), codepage::fromAnsi(address));
    EXPECT_EQ(ReadIniWhole("SCSTATS", "STAT"), "2");
    EXPECT_EQ(ReadIniWhole("SCSTATS", "LERROR"), "");
}

// KeepExchangePrivate narrows the folder to 0700 and its files to 0600, but a symbolic link in it
// leaves its target at 0644.
TEST_F(ExchangeTest, TheExchangeFolderIsMadeAndKeptPrivate) {
    ASSERT_TRUE(QDir().mkpath(exchange()));
    ::chmod(QFile::encodeName(exchange()).constData(), 0755);
    QFile f(exchange("PVX.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ::chmod(QFile::encodeName(exchange("PVX.cfg")).constData(), 0644);
    const QString outside = m_root.path() + "/outside";
    QFile o(outside);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.close();
    ::chmod(QFile::encodeName(outside).constData(), 0644);
    ASSERT_TRUE(QFile::link(outside, exchange("link")));

    FileOperator::KeepExchangePrivate();
    EXPECT_EQ(modeOf(exchange()), 0700u);
    EXPECT_EQ(modeOf(exchange("PVX.cfg")), 0600u);
    EXPECT_EQ(modeOf(outside), 0644u); // a link in the folder hands nothing outside over

    ASSERT_TRUE(FileOperator::WriteBytesToFile("abc", exchange("cap.jpg"), FileOperator::FileMode::Private));
    EXPECT_EQ(modeOf(exchange("cap.jpg")), 0600u);
    EXPECT_EQ(bytesOf(exchange("cap.jpg")), "abc");
}

// A link lying at cap.jpg is replaced by a plain file, and the link's target keeps "keep".
TEST_F(ExchangeTest, WriteBytesToFileReplacesTheFileNotALinkTarget) {
    ASSERT_TRUE(QDir().mkpath(exchange()));
    const QString target = m_root.path() + "/elsewhere";
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep");
    t.close();
    ASSERT_TRUE(QFile::link(target, exchange("cap.jpg")));

    // With the user's umask 022, a file written in Usual mode comes out 0644.
    FileOperator::SetUserUmask(022);
    ASSERT_TRUE(FileOperator::WriteBytesToFile("new", exchange("cap.jpg"), FileOperator::FileMode::Usual));
    EXPECT_EQ(bytesOf(target), "keep");
    EXPECT_FALSE(QFileInfo(exchange("cap.jpg")).isSymLink());
    EXPECT_EQ(bytesOf(exchange("cap.jpg")), "new");
    EXPECT_EQ(modeOf(exchange("cap.jpg")), 0644u);

    // An empty picture still replaces the file.
    ASSERT_TRUE(FileOperator::WriteBytesToFile({}, exchange("cap.jpg"), FileOperator::FileMode::Private));
    EXPECT_EQ(bytesOf(exchange("cap.jpg")), QByteArray());

    // Writing into a missing folder fails and records an error, so LastErrorText is no longer "0".
    EXPECT_FALSE(
        FileOperator::WriteBytesToFile("x", exchange("missing/cap.jpg"), FileOperator::FileMode::Private));
    EXPECT_NE(LastErrorText(), "0");
}

// "b.c" is made a folder despite its dot, and asking again for a folder that exists succeeds.
TEST_F(ExchangeTest, MakeDirsMakesTheLastPieceAFolderAndReportsFailuresInABox) {
    const QString dotted = m_root.path() + "/a/b.c";
    EXPECT_TRUE(FileOperator::MakeDirs(dotted));
    EXPECT_TRUE(QFileInfo(dotted).isDir());
    EXPECT_TRUE(FileOperator::MakeDirs(dotted)); // exists already

    // A file in the way of a folder: the box "err" comes up, and the routine gives false.
    QFile blocker(m_root.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString shown;
    // The timer fires only once the box's own event loop runs, reads its text and closes it, so
    // MakeDirs can return.
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    EXPECT_FALSE(FileOperator::MakeDirs(m_root.path() + "/file/sub"));
    EXPECT_EQ(shown, "err");
    EXPECT_NE(LastErrorText(), "0");
}

// Only visible ordinary files count: a dot file is not found by name or by ".h*", nor is a folder
// named like a picture; "*" and "?" match.
TEST_F(ExchangeTest, FileExistsFindsOrdinaryFilesAndWildcards) {
    ASSERT_TRUE(QDir().mkpath(m_root.path() + "/d/folder.png"));
    for (const char* name : {"/d/shot.png", "/d/.hidden.png"}) {
        QFile f(m_root.path() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* path;
        bool found;
    };
    const Case cases[] = {
        {"/d/shot.png", true}, {"/d/.hidden.png", false}, {"/d/folder.png", false}, {"/d/missing.png", false},
        {"/d/*.png", true},    {"/d/sh?t.png", true},     {"/d/*.gif", false},      {"/d/.h*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileOperator::FileExists(m_root.path() + c.path), c.found) << c.path;
}

// The texts go into the JPEG's EXIF in the code page with a closing NUL, and into the PNG's
// "Author" text; an empty picture gives no bytes.
TEST(PavistoImageUtilsTest, PicturesCarryThisProgramsTexts) {
    const QImage picture = testpictures::photoLike(40, 30);
    const QByteArray jpeg = ImageUtils::PictureToBytes(picture, 90, "jpg");
    const QString artist = QString::fromUtf16(ImageUtils::kArtistText);
    EXPECT_EQ(testpictures::exifAscii(jpeg, EXIF_IFD_0, EXIF_TAG_ARTIST), codepage::toAnsi(artist) + '\0');
    EXPECT_EQ(testpictures::exifAscii(jpeg, EXIF_IFD_0, EXIF_TAG_SOFTWARE),
              codepage::toAnsi(QString::fromUtf16(ImageUtils::kSoftwareText)) + '\0');
    EXPECT_EQ(testpictures::exifAscii(jpeg, EXIF_IFD_0, EXIF_TAG_COPYRIGHT),
              codepage::toAnsi(QString::fromUtf16(ImageUtils::kMakerText)) + '\0');
    // The quality holds for "jpg" alone: "PNG" in capitals is a JPEG at the encoder's default.
    EXPECT_NE(testpictures::jpegTables(jpeg),
              testpictures::jpegTables(ImageUtils::PictureToBytes(picture, 50, "jpg")));
    // The type is matched case-sensitively: "PNG" is written as a JPEG with the same tables as
    // quality 75.
    const QByteArray upper = ImageUtils::PictureToBytes(picture, 90, "PNG");
    EXPECT_TRUE(upper.startsWith("\xFF\xD8"));
    EXPECT_EQ(testpictures::jpegTables(upper),
              testpictures::jpegTables(ImageUtils::PictureToBytes(picture, 75, "jpg")));

    const QImage png = QImage::fromData(ImageUtils::PictureToBytes(picture, 90, "png"), "PNG");
    EXPECT_EQ(png.text("Author"), artist);
    EXPECT_TRUE(ImageUtils::PictureToBytes(QImage(), 90, "jpg").isEmpty());
}

// With nothing recorded the text is "0"; a later error replaces an earlier one, and the number
// goes before the message with nothing between.
TEST(ProgramStateTest, LastErrorTextPutsTheNumberBeforeTheMessage) {
    ResetProgramState();
    EXPECT_EQ(LastErrorText(), "0");
    RecordError(13, "Permission denied");
    RecordError(2, "No such file");
    EXPECT_EQ(LastErrorText(), "2No such file");
    // Reset again so the recorded error does not reach later tests.
    ResetProgramState();
}

} // namespace

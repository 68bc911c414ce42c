/*
 * Runs IDCardFun against the simulated reader library, with CardFixture attaching and detaching
 * readers, inserting cards and setting faults. Each check reads Kestimo.cfg back through
 * IniOperator to see what the routines recorded.
 */
#include "IDCardFun.h"

#include "CardFixture.h"
#include "cardreader.h"
#include "support/IniOperator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace kestimo;

// The routines over the simulated reader, with the program's folder and the fixture in a
// temporary folder; the program's folder is the working folder, as in the program.
class IDCardFunTest : public ::testing::Test {
protected:
    // The fixture is pointed at the simulated library before the Library is built, and the working
    // folder is set to the program's folder, where the library writes the card files.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(folder));
        fixture.use(QStringLiteral(CARDREADER_SIM));
        // The working folder is process-wide, so TearDown restores it for the tests that follow.
        m_previous = QDir::currentPath();
        QDir::setCurrent(folder);
        reader = std::make_unique<cardreader::Library>();
        ASSERT_TRUE(reader->isLoaded()) << reader->error().toStdString();
        // Each test starts with the reader closed.
        reader->CloseComm();
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    QString setting(const char* section, const char* key) const {
        return ini.ReadIni(QLatin1String(section), QLatin1String(key));
    }

    QTemporaryDir dir;
    // Members initialise in declaration order, so dir exists before folder, fixture and ini use
    // it.
    QString folder = dir.filePath(QStringLiteral("Kestimo"));
    CardFixture fixture{dir.filePath(QStringLiteral("fixture"))};
    IniOperator ini{folder};
    std::unique_ptr<cardreader::Library> reader;

private:
    QString m_previous;
};

TEST_F(IDCardFunTest, TheSavedPortIsTriedFirstAndASearchIsSaved) {
    struct Case {
        const char* name;
        const char* saved; // nullptr: no key
        int attached;      // the reader's port; 0: none attached
        bool open;
        bool exitFlag;
        const char* savedAfter;
        const char* error;
    };
    // For example, "the saved port is stale": InitComm(5) fails, the search finds 3, the exit flag
    // is set and 3 is saved. For "no number", the throw comes before the flag is set, so the flag
    // stays false.
    const Case cases[] = {
        {"no saved port: search", nullptr, 3, true, true, "3", ""},
        {"an empty saved port counts as none", "", 3, true, true, "3", ""},
        {"the saved port answers", "3", 3, true, false, "3", ""},
        {"the saved port is stale: search", "5", 3, true, true, "3", ""},
        {"no reader anywhere", "5", 0, false, true, "0", ""},
        {"no number", "COM3", 3, false, false, "COM3", "13Type mismatch"},
        {"beyond 32 bits", "99999999999", 3, false, false, "99999999999", "6Overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file means each case starts with no saved port and no LERROR.
        QFile::remove(ini.path());
        if (c.saved)
            ini.WriteIni(QStringLiteral("SETTINGS"), QStringLiteral("DEVICEPORTNO"), QLatin1String(c.saved));
        if (c.attached)
            fixture.attachReader(c.attached, QStringLiteral("05.01-SAM"));
        else
            fixture.detachReader();
        // Closed again so that a saved port can really be opened in this case.
        reader->CloseComm();
        IDCardFun fun(*reader, ini, folder);
        EXPECT_EQ(fun.OpenReader(), c.open);
        EXPECT_EQ(fun.ExitFlag(), c.exitFlag);
        // A failed open leaves port 0, whatever reader is attached.
        EXPECT_EQ(fun.Card().port, c.open ? c.attached : 0);
        EXPECT_EQ(fun.Card().samId, c.open ? QStringLiteral("05.01-SAM") : QString());
        // A failed parse of the setting keeps the text as it was, e.g. "COM3".
        EXPECT_EQ(setting("SETTINGS", "DEVICEPORTNO"), QLatin1String(c.savedAfter));
        EXPECT_EQ(setting("INFOS", "LERROR"), QLatin1String(c.error));
    }
}

TEST_F(IDCardFunTest, ACardBecomesTheCardStateAndItsFilesAreRemoved) {
    fixture.attachReader(3, QStringLiteral("S"));
    // Nine bytes make the 3-by-1 photo checked at 802; its last pixel comes back as 7, 8, 9.
    const QByteArray rgb("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    fixture.insertCard({{QStringLiteral("name"), QStringLiteral(u"李四")},
                        {QStringLiteral("sex"), QStringLiteral("2")},
                        {QStringLiteral("nation"), QStringLiteral("01")},
                        {QStringLiteral("birth"), QStringLiteral("19800229")},
                        {QStringLiteral("address"), QStringLiteral(u"上海市\"浦东\"\\路 8号")},
                        {QStringLiteral("number"), QStringLiteral("31011519800229002X")},
                        {QStringLiteral("authority"), QStringLiteral(u"浦东分局")},
                        {QStringLiteral("from"), QStringLiteral("20100101")},
                        {QStringLiteral("until"), QStringLiteral("20300101")}},
                       {3, 1, rgb}, QStringLiteral(u"新住址 9号"), QByteArray("\x0A\xFF", 2));
    IDCardFun fun(*reader, ini, folder);
    ASSERT_TRUE(fun.OpenReader());
    ASSERT_TRUE(fun.ReadCard());
    const CardState& card = fun.Card();
    EXPECT_EQ(card.readResult, 1);
    EXPECT_EQ(card.name, QStringLiteral(u"李四"));
    EXPECT_EQ(card.sex, QStringLiteral("2"));
    EXPECT_EQ(card.nation, QStringLiteral("01"));
    EXPECT_EQ(card.birth, QStringLiteral("19800229"));
    EXPECT_EQ(card.address, QStringLiteral(u"上海市\"浦东\"\\路 8号"));
    EXPECT_EQ(card.cardNo, QStringLiteral("31011519800229002X"));
    EXPECT_EQ(card.publisher, QStringLiteral(u"浦东分局"));
    EXPECT_EQ(card.validFrom, QStringLiteral("20100101"));
    EXPECT_EQ(card.validUntil, QStringLiteral("20300101"));
    // The fixture pads the latest address with NULs, which ParseCardFiles removes.
    EXPECT_EQ(card.recentAddress, QStringLiteral(u"新住址 9号")) << "without the NUL characters after it";
    EXPECT_EQ(card.fingerprints, QStringLiteral("0AFF"));
    EXPECT_FALSE(card.readTime.isEmpty());
    // Decoding the base64 as BMP shows that the photo field holds the whole image file.
    const QImage photo = QImage::fromData(QByteArray::fromBase64(card.photo.toLatin1()), "BMP");
    ASSERT_EQ(photo.size(), QSize(3, 1));
    EXPECT_EQ(photo.pixel(2, 0), qRgb(7, 8, 9));
    // A successful read leaves none of the card files behind.
    for (const QString& name : IDCardFun::CardFiles())
        EXPECT_FALSE(QFileInfo::exists(folder + u'/' + name)) << name.toStdString();
    EXPECT_FALSE(setting("INFOS", "LRST").isEmpty());

    // No card: only the read result changes.
    fixture.removeCard();
    // LRT and LRST are cleared so that the next check shows which of them a failed read writes.
    ini.WriteIni(QStringLiteral("INFOS"), QStringLiteral("LRT"), QString());
    ini.WriteIni(QStringLiteral("INFOS"), QStringLiteral("LRST"), QString());
    // Without a card, authentication fails: LRT is written, LRST is not, and the fields stay those
    // of the last card.
    EXPECT_FALSE(fun.ReadCard());
    EXPECT_EQ(fun.Card().readResult, 0);
    EXPECT_EQ(fun.Card().name, QStringLiteral(u"李四"));
    EXPECT_EQ(fun.Card().fingerprints, QStringLiteral("0AFF"));
    EXPECT_FALSE(setting("INFOS", "LRT").isEmpty());
    EXPECT_TRUE(setting("INFOS", "LRST").isEmpty());

    // A card without fingerprints is not given those of the card before it.
    fixture.insertCard({{QStringLiteral("name"), QStringLiteral("W")}}, {1, 1, QByteArray("\0\0\0", 3)});
    ASSERT_TRUE(fun.ReadCard());
    EXPECT_EQ(fun.Card().name, QStringLiteral("W"));
    EXPECT_EQ(fun.Card().address, QString());
    EXPECT_EQ(fun.Card().fingerprints, QString());
    EXPECT_EQ(fun.Card().recentAddress, QString());
}

// A read counts only when the library got the card's text: otherwise the answer is the card read
// last, whole. A card read is answered with its own photo or none, never one from before.
TEST_F(IDCardFunTest, OnlyAWholeReadChangesTheCardAndThePhotoIsThisReadsOrNone) {
    fixture.attachReader(3, QStringLiteral("S"));
    const QByteArray rgb("\x01\x02\x03", 3);
    fixture.insertCard({{QStringLiteral("name"), QStringLiteral("A")}}, {1, 1, rgb}, {},
                       QByteArray("\x0A", 1));
    IDCardFun fun(*reader, ini, folder);
    ASSERT_TRUE(fun.OpenReader());
    ASSERT_TRUE(fun.ReadCard());
    const CardState first = fun.Card();
    ASSERT_FALSE(first.photo.isEmpty());

    // Each fault makes ReadCard fail, and the state must stay the first card's in full, including
    // its photo, fingerprints and read time.
    for (const char* fault : {"away", "nofiles"}) {
        SCOPED_TRACE(fault);
        fixture.insertCard({{QStringLiteral("name"), QStringLiteral("B")}},
                           {1, 1, QByteArray("\x09\x09\x09", 3)});
        fixture.setFault(QLatin1String(fault));
        // Cleared so that a failed read's not writing LRST can be seen.
        ini.WriteIni(QStringLiteral("INFOS"), QStringLiteral("LRST"), QString());
        EXPECT_FALSE(fun.ReadCard());
        EXPECT_EQ(fun.Card().readResult, 0);
        EXPECT_EQ(fun.Card().name, QStringLiteral("A"));
        EXPECT_EQ(fun.Card().photo, first.photo);
        EXPECT_EQ(fun.Card().fingerprints, QStringLiteral("0A"));
        EXPECT_EQ(fun.Card().readTime, first.readTime);
        EXPECT_TRUE(setting("INFOS", "LRST").isEmpty());
        // Even a failed read leaves no card files behind.
        for (const QString& name : IDCardFun::CardFiles())
            EXPECT_FALSE(QFileInfo::exists(folder + u'/' + name)) << name.toStdString();
    }

    // A card without a photo, with the photo files of a read that did not finish still there.
    fixture.insertCard({{QStringLiteral("name"), QStringLiteral("C")}}, {});
    // An old "zp.bmp" written before the read; ReadCard removes it first, so the card without a
    // photo gets none.
    QFile stale(folder + QStringLiteral("/zp.bmp"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray::fromBase64(first.photo.toLatin1()));
    stale.close();
    ASSERT_TRUE(fun.ReadCard());
    EXPECT_EQ(fun.Card().readResult, 1);
    EXPECT_EQ(fun.Card().name, QStringLiteral("C"));
    EXPECT_EQ(fun.Card().photo, QString());
}

// A reader library that cannot be loaded is an error of its own, not a reader that is missing:
// the saved port stays.
TEST_F(IDCardFunTest, ALibraryThatCannotBeLoadedIsRecordedAndTheSavedPortKept) {
    struct Case {
        const char* name;
        const char* saved;
        bool exitFlag;
    };
    // With no saved port the search begins, so the exit flag is set before the missing library is
    // met.
    const Case cases[] = {
        {"a saved port", "3", false},
        {"no saved port", nullptr, true},
    };
    fixture.attachReader(3, QStringLiteral("S"));
    // The Library made next looks for a file that is not there and stays unloaded; fixture.use is
    // then called again, as in SetUp.
    qputenv("ORVANE_CARDREADER_LIB", "/nonexistent/libtermb.so");
    cardreader::Library missing;
    fixture.use(QStringLiteral(CARDREADER_SIM));
    ASSERT_FALSE(missing.isLoaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ini.path());
        if (c.saved)
            ini.WriteIni(QStringLiteral("SETTINGS"), QStringLiteral("DEVICEPORTNO"), QLatin1String(c.saved));
        IDCardFun fun(missing, ini, folder);
        EXPECT_FALSE(fun.OpenReader());
        EXPECT_EQ(fun.ExitFlag(), c.exitFlag);
        EXPECT_EQ(fun.Card().port, 0);
        // The saved port is left as it was in both cases.
        EXPECT_EQ(setting("SETTINGS", "DEVICEPORTNO"), QLatin1String(c.saved));
        // Error 48 directly followed by the library's text.
        EXPECT_TRUE(setting("INFOS", "LERROR").startsWith(QStringLiteral("48Error in loading DLL")))
            << setting("INFOS", "LERROR").toStdString();
    }
}

TEST_F(IDCardFunTest, ClosingWritesItsResultOnlyWhenAPortWasOpen) {
    IDCardFun fun(*reader, ini, folder);
    // With no port open, closing writes nothing.
    fun.CloseReader();
    EXPECT_EQ(setting("INFOS", "CLOSED"), QString());
    fixture.attachReader(2, QStringLiteral("S"));
    ASSERT_TRUE(fun.OpenReader());
    fun.CloseReader();
    // The library's result 1, a dash, then the time.
    EXPECT_TRUE(setting("INFOS", "CLOSED").startsWith(QStringLiteral("1-20")))
        << setting("INFOS", "CLOSED").toStdString();
    EXPECT_EQ(fun.Card().port, 0);
    // Once closed, the simulated reader no longer authenticates.
    EXPECT_EQ(reader->Authenticate(), 0) << "the reader is closed";
}

TEST(Bytes2HexStrTest, TwoUpperCaseDigitsPerByte) {
    EXPECT_EQ(Bytes2HexStr(QByteArray()), QString());
    // A zero byte gives "00", and 0x7f comes out as "7F".
    EXPECT_EQ(Bytes2HexStr(QByteArray("\x0A\xFF\x00\x7f", 4)), QStringLiteral("0AFF007F"));
}

} // namespace

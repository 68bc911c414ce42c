/*
 * Checks the Library wrapper against the simulated reader library and against a library path that
 * does not exist. Each SimulatedReaderTest gets a temporary folder holding a fixture, filled
 * through CardFixture, and a work folder made the current directory, because the reader writes its
 * card files relative to the working folder. The expected names, sizes and character positions
 * follow the layout that cardreader.h describes.
 */
#include "cardreader.h"

#include "CardFixture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Pairs bytes low then high into UTF-16 code units; an odd trailing byte is dropped.
QString fromUtf16le(const QByteArray& bytes) {
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(quint8(bytes[i]) | quint8(bytes[i + 1]) << 8));
    return text;
}

// The simulated reader with a fixture of its own; the card files land in a working folder of
// their own.
class SimulatedReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        fixture.use(QStringLiteral(CARDREADER_SIM));
        QDir().mkpath(work());
        m_previous = QDir::currentPath();
        QDir::setCurrent(work());
    }
    void TearDown() override {
        // Closes the reader even when a test stopped before closing it, then restores the
        // directory that was current before SetUp.
        cardreader::Library().CloseComm();
        QDir::setCurrent(m_previous);
    }
    QString work() const { return dir.filePath(QStringLiteral("work")); }

    QTemporaryDir dir;
    CardFixture fixture{dir.filePath(QStringLiteral("fixture"))};

private:
    QString m_previous;
};

// The sequence runs as follows. With no reader, a search finds 0. After the reader is attached on
// port 3, GetSAMID is refused before opening, port 4 is refused and port 3 opens. After CloseComm,
// Authenticate answers 0 and a search finds port 3 again.
TEST_F(SimulatedReaderTest, TheReaderOpensOnItsOwnPortOrIsFoundBySearching) {
    cardreader::Library reader;
    ASSERT_TRUE(reader.isLoaded()) << reader.error().toStdString();
    EXPECT_EQ(reader.InitCommExt(), 0) << "no reader attached";
    fixture.attachReader(3, QStringLiteral("05.01-20230101-0001-1234567890"));
    QByteArray sam(cardreader::kSamIdBufferSize, ' ');
    EXPECT_EQ(reader.GetSAMID(sam), 0) << "not open yet";
    EXPECT_EQ(reader.InitComm(4), 0);
    EXPECT_EQ(reader.InitComm(3), 1);
    EXPECT_EQ(reader.GetSAMID(sam), 1);
    // The id ends at the NUL the library wrote; the bytes after it keep the buffer's spaces.
    EXPECT_EQ(sam.left(sam.indexOf('\0')), QByteArray("05.01-20230101-0001-1234567890"));
    EXPECT_EQ(sam.size(), cardreader::kSamIdBufferSize);
    EXPECT_EQ(reader.CloseComm(), 1);
    EXPECT_EQ(reader.Authenticate(), 0);
    EXPECT_EQ(reader.InitCommExt(), 3);
}

TEST_F(SimulatedReaderTest, ACardIsWrittenAsTheCardFiles) {
    cardreader::Library reader;
    fixture.attachReader(3, QStringLiteral("S"));
    ASSERT_EQ(reader.InitComm(3), 1);
    EXPECT_EQ(reader.Authenticate(), 0) << "no card yet";
    // 3 × 2 pixels: an odd width needs row padding in the BMP, and its rows are stored bottom up.
    const QByteArray rgb("\x10\x20\x30\x40\x50\x60\x70\x80\x90"
                         "\xA0\xB0\xC0\xD0\xE0\xF0\x01\x02\x03",
                         18);
    // A non-ASCII name and an address with quotes and a backslash check that text reaches wz.txt
    // unchanged.
    fixture.insertCard({{QStringLiteral("name"), QStringLiteral(u"张三")},
                        {QStringLiteral("nation"), QStringLiteral("01")},
                        {QStringLiteral("address"), QStringLiteral(u"北京市\"东城区\"\\1号")},
                        {QStringLiteral("until"), QStringLiteral("20301231")}},
                       {3, 2, rgb}, QStringLiteral(u"新地址"), QByteArray("\x0A\xFF", 2));
    ASSERT_EQ(reader.Authenticate(), 1);
    ASSERT_EQ(reader.Read_Content(1), 1);
    ASSERT_EQ(reader.Read_Content(3), 1);

    const QByteArray wz = bytesOf(QStringLiteral("wz.txt"));
    // 128 characters of 2 bytes each.
    ASSERT_EQ(wz.size(), 256);
    const QString fields = fromUtf16le(wz);
    EXPECT_EQ(fields.mid(0, 15), QStringLiteral(u"张三") + QString(13, u' '));
    // Offsets add up the field lengths: name 15 and sex 1 put nation at 16, birth 8 puts the
    // address at 26, and address 35, number 18, authority 15 and from 8 put until at 102.
    EXPECT_EQ(fields.mid(16, 2), QStringLiteral("01"));
    EXPECT_EQ(fields.mid(26, 35).trimmed(), QStringLiteral(u"北京市\"东城区\"\\1号"));
    EXPECT_EQ(fields.mid(102, 8), QStringLiteral("20301231"));
    EXPECT_EQ(bytesOf(QStringLiteral("FP.dat")), QByteArray("\x0A\xFF", 2));
    const QString latest = fromUtf16le(bytesOf(QStringLiteral("newadd.txt")));
    // The latest address is filled up with NUL characters, so at least one follows its text.
    EXPECT_TRUE(latest.startsWith(QStringLiteral(u"新地址") + QChar(0)));

    ASSERT_EQ(reader.GetBmpPhoto(QDir(work()).filePath(QStringLiteral("xp.wlt"))), 1);
    const QImage photo(QStringLiteral("zp.bmp"), "BMP");
    ASSERT_EQ(photo.size(), QSize(3, 2));
    // zp.bmp stores padded rows bottom up, yet reading it back must give each fixture pixel at its
    // top-down place.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const char* p = rgb.constData() + (y * 3 + x) * 3;
            EXPECT_EQ(photo.pixel(x, y), qRgb(quint8(p[0]), quint8(p[1]), quint8(p[2]))) << x << "," << y;
        }
}

TEST_F(SimulatedReaderTest, AReadGoesWrongAsTheFixtureSays) {
    struct Case {
        const char* fault;
        int text;   // Read_Content(1)
        int latest; // Read_Content(3)
        QStringList files;
    };
    // "away" writes wz.txt and fails both reads; "nofiles" answers 1 to both and writes nothing.
    const Case cases[] = {
        {"away", 0, 0, {QStringLiteral("wz.txt")}},
        {"nofiles", 1, 1, {}},
    };
    cardreader::Library reader;
    fixture.attachReader(3, QStringLiteral("S"));
    ASSERT_EQ(reader.InitComm(3), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The work folder is emptied so that each case's file list holds only its own files.
        for (const QString& name : QDir(work()).entryList(QDir::Files))
            QFile::remove(work() + u'/' + name);
        fixture.insertCard({{QStringLiteral("name"), QStringLiteral("N")}}, {1, 1, QByteArray("\1\2\3", 3)},
                           QStringLiteral("L"), QByteArray("\x0A", 1));
        fixture.setFault(QLatin1String(c.fault));
        ASSERT_EQ(reader.Authenticate(), 1);
        EXPECT_EQ(reader.Read_Content(1), c.text);
        EXPECT_EQ(reader.Read_Content(3), c.latest);
        EXPECT_EQ(QDir(work()).entryList(QDir::Files), c.files);
    }
}

TEST(CardReaderLibraryTest, AMissingLibraryAnswersZeroToEveryCall) {
    qputenv("ORVANE_CARDREADER_LIB", "/nonexistent/libtermb.so");
    cardreader::Library reader;
    // The setting is read only while a Library is constructed, so it can be removed at once.
    qunsetenv("ORVANE_CARDREADER_LIB");
    EXPECT_FALSE(reader.isLoaded());
    EXPECT_FALSE(reader.error().isEmpty());
    QByteArray sam(cardreader::kSamIdBufferSize, ' ');
    EXPECT_EQ(reader.InitComm(1) + reader.InitCommExt() + reader.GetSAMID(sam) + reader.Authenticate() +
                  reader.Read_Content(1) + reader.GetBmpPhoto(QStringLiteral("/x/xp.wlt")) +
                  reader.CloseComm(),
              0);
    // GetSAMID returned before growing or writing the buffer, so it still holds only spaces.
    EXPECT_EQ(sam, QByteArray(cardreader::kSamIdBufferSize, ' '));
}

} // namespace

#include "ImageUtils.h"

#include "TestPictures.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using ImageUtils::PictureToBytes;
using testpictures::exifAscii;
using testpictures::jpegTables;

// A time zone far from UTC for one test, so a stamp in UTC cannot pass for local time.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (m_old.isEmpty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.constData(), 1);
        tzset();
    }

private:
    QByteArray m_old;
};

TEST(PictureToBytesTest, FormatTextChoosesEncoderAndQuality) {
    const QImage picture = testpictures::photoLike(48, 32);
    auto jpegAt = [&](int quality) { return jpegTables(PictureToBytes(picture, quality, "jpg")); };
    ASSERT_NE(jpegAt(90), jpegAt(75));
    struct Case {
        const char* format;
        int quality;
        const char* kind;
        int usedQuality; // for JPEG
    };
    const Case cases[] = {
        {"jpg", 90, "jpeg", 90}, {"jpg", 150, "jpeg", 100}, {"jpg", -5, "jpeg", 0},
        {"JPG", 90, "jpeg", 75}, {"bmp", 10, "jpeg", 75},   {"", 100, "jpeg", 75},
        {"PNG", 90, "jpeg", 75}, {"png", 10, "png", 0},     {"gif", 10, "gif", 0},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = PictureToBytes(picture, c.quality, c.format);
        SCOPED_TRACE(c.format);
        if (QByteArray(c.kind) == "jpeg") {
            EXPECT_TRUE(bytes.startsWith("\xFF\xD8"));
            EXPECT_EQ(jpegTables(bytes), jpegAt(c.usedQuality)) << c.quality;
        } else if (QByteArray(c.kind) == "png") {
            EXPECT_TRUE(bytes.startsWith("\x89PNG"));
        } else {
            EXPECT_TRUE(bytes.startsWith("GIF8"));
        }
        QImage back;
        EXPECT_TRUE(back.loadFromData(bytes));
        EXPECT_EQ(back.size(), picture.size());
    }
}

TEST(PictureToBytesTest, JpegCarriesTheTextsAndTheLocalTimeOfEncoding) {
    LocalZone zone("Asia/Shanghai"); // UTC+8 all year
    const QString format = QStringLiteral("yyyy:MM:dd HH:mm:ss");
    auto shanghaiNow = [&] {
        return QDateTime::currentDateTimeUtc().addSecs(8 * 3600).toString(format).toLatin1() + '\0';
    };
    const QByteArray before = shanghaiNow();
    const QByteArray jpeg = PictureToBytes(testpictures::drawing(20, 20), 90, "jpg");
    const QByteArray after = shanghaiNow();

    const auto stamp = exifAscii(jpeg, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_TRUE(*stamp == before || *stamp == after) << stamp->constData();
    for (ExifTag tag : {EXIF_TAG_COPYRIGHT, EXIF_TAG_ARTIST, EXIF_TAG_IMAGE_DESCRIPTION, EXIF_TAG_MAKE,
                        EXIF_TAG_MODEL, EXIF_TAG_SOFTWARE})
        EXPECT_EQ(exifAscii(jpeg, EXIF_IFD_0, tag), std::optional<QByteArray>(QByteArray("velmora", 8)))
            << tag;
}

TEST(PictureToBytesTest, OtherTextsReplaceTheDefaults) {
    ImageUtils::PictureTexts texts;
    texts.artist = QStringLiteral("artist");
    texts.software = QStringLiteral("tool");
    const QByteArray jpeg = PictureToBytes(testpictures::drawing(8, 8), 90, "jpg", texts);
    EXPECT_EQ(exifAscii(jpeg, EXIF_IFD_0, EXIF_TAG_ARTIST),
              std::optional<QByteArray>(QByteArray("artist", 7)));
    EXPECT_EQ(exifAscii(jpeg, EXIF_IFD_0, EXIF_TAG_SOFTWARE),
              std::optional<QByteArray>(QByteArray("tool", 5)));
    EXPECT_EQ(exifAscii(jpeg, EXIF_IFD_0, EXIF_TAG_MAKE),
              std::optional<QByteArray>(QByteArray("velmora", 8)));
}

TEST(PictureToBytesTest, NullPictureGivesNoBytes) {
    for (const char* format : {"jpg", "png", "gif", "bmp"})
        EXPECT_TRUE(PictureToBytes(QImage(), 90, format).isEmpty()) << format;
}

} // namespace

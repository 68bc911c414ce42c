/*
 * Checks the encoders by reading their output back rather than trusting it: JPEG quantisation
 * tables show which quality ran, EXIF entries are read per IFD and tag, decoded pixels are
 * compared with the source through a mean channel error, and PNG texts are read through QImage.
 * Pictures and the readers of tables and EXIF entries come from the shared test helpers. Each test
 * builds its own pictures, so no test depends on another.
 */
#include "imaging.h"

#include "TestPictures.h"
#include "codepage.h"

#include <gtest/gtest.h>

namespace {

using namespace imaging;
using testpictures::exifAscii;
using testpictures::jpegTables;

// The format is named, so bytes of the wrong container fail to load instead of being read as
// another format; a failed load leaves the picture null, and the size assertions of the callers
// then catch it.
QImage decode(const QByteArray& bytes, const char* format) {
    QImage picture;
    picture.loadFromData(bytes, format);
    return picture;
}

// Quality is checked through the quantisation tables that jpeg_set_quality derives from it: two
// encodes with equal tables ran at the same quality.
TEST(JpegTest, QualityOutsideTheRangeIsClamped) {
    const QImage picture = testpictures::photoLike(64, 48);
    auto tables = [&](int quality) { return jpegTables(encodeJpeg(picture, quality, {})); };
    // Without this, a failed encode or table read would give empty arrays everywhere, and every
    // equality below would pass on empty bytes.
    ASSERT_FALSE(tables(0).isEmpty());
    // Distinct tables at the ends and in between, so equal tables below say which quality ran.
    EXPECT_NE(tables(0), tables(90));
    EXPECT_NE(tables(90), tables(100));
    struct Case {
        int asked, used;
    };
    // 150 and 101 must behave as 100 and -5 as 0; 90 against itself shows that the same quality
    // gives the same tables.
    for (const Case c : {Case{150, 100}, Case{101, 100}, Case{-5, 0}, Case{90, 90}})
        EXPECT_EQ(tables(c.asked), tables(c.used)) << c.asked;
}

// Nine properties: the tag-0 one is dropped because ifdOf knows no IFD for it, and the second
// Artist replaces "replaced" because addAscii removes an earlier entry of the same tag.
TEST(JpegTest, PropertiesBecomeExifTagsInTheAnsiCodePage) {
    const QImage picture = testpictures::photoLike(40, 30);
    const QString artist = QStringLiteral("使用扫描插件");
    const QByteArray jpeg = encodeJpeg(picture, 90,
                                       {{kTagCopyright, "c"},
                                        {kTagArtist, "replaced"},
                                        {kTagImageDescription, "d"},
                                        {kTagDateTimeOriginal, "2024:02:29 23:59:58"},
                                        {kTagMake, "m"},
                                        {kTagModel, "o"},
                                        {kTagSoftware, "s"},
                                        {0, "no tag"},
                                        {kTagArtist, artist}});
    struct Case {
        ExifIfd ifd;
        ExifTag tag;
        QByteArray text;
    };
    // DateTimeOriginal is looked up in the EXIF IFD and the rest in IFD 0; the Artist text is
    // expected as its ANSI code-page bytes, not as UTF-8.
    const Case cases[] = {
        {EXIF_IFD_0, EXIF_TAG_COPYRIGHT, "c"},
        {EXIF_IFD_0, EXIF_TAG_ARTIST, codepage::toAnsi(artist)},
        {EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, "d"},
        {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:02:29 23:59:58"},
        {EXIF_IFD_0, EXIF_TAG_MAKE, "m"},
        {EXIF_IFD_0, EXIF_TAG_MODEL, "o"},
        {EXIF_IFD_0, EXIF_TAG_SOFTWARE, "s"},
    };
    // Each expected text carries the NUL that addAscii appends; a missing entry gives an empty
    // optional, which never equals the expected value.
    for (const Case& c : cases)
        EXPECT_EQ(exifAscii(jpeg, c.ifd, c.tag), std::optional<QByteArray>(c.text + '\0')) << c.tag;

    // The JFIF header stays first; the picture itself is untouched by the tags.
    EXPECT_EQ(jpeg.left(4), QByteArray("\xFF\xD8\xFF\xE0", 4));
    // Decoding shows that the APP1 segment left the stream readable; at quality 90 the mean error
    // must stay below 3.
    const QImage back = decode(jpeg, "jpeg");
    ASSERT_EQ(back.size(), picture.size());
    EXPECT_LT(testpictures::meanError(back, picture), 3.0);
}

// The only property has tag 0, so exifSegment stores nothing and returns empty, compress writes no
// APP1 marker, and the EXIF header bytes appear nowhere.
TEST(JpegTest, WithoutPropertiesThereIsNoExifSegment) {
    const QByteArray jpeg = encodeJpeg(testpictures::drawing(16, 16), 80, {{0, "only an untagged item"}});
    EXPECT_FALSE(jpeg.contains(QByteArray("Exif\0\0", 6)));
    EXPECT_EQ(decode(jpeg, "jpeg").size(), QSize(16, 16));
}

// Covers each branch of directFormat: the pictures read as they are, the premultiplied and RGB16
// pictures converted to RGB888, and the indexed ones converted by whether their colour table is
// all grey.
TEST(JpegTest, EveryPixelLayoutComesOutAsThePicture) {
    const QImage photo = testpictures::photoLike(70, 45); // odd sizes: rows are padded in memory
    // Pixel (0, 0) is fully transparent; the encoder skips the alpha byte, so its colour must come
    // back as (10, 20, 30) and not blended towards black or white.
    const QImage translucent = [&] {
        QImage p = photo.convertToFormat(QImage::Format_ARGB32);
        p.setPixelColor(0, 0, QColor(10, 20, 30, 0)); // alpha is dropped, not mixed into the colour
        return p;
    }();
    struct Case {
        const char* name;
        QImage picture;
        bool grey;
        double maxError = 3.0; // flat colours with sharp edges come back with more ringing
    };
    const Case cases[] = {
        {"RGB32", photo, false},
        {"ARGB32", translucent, false},
        {"premultiplied", photo.convertToFormat(QImage::Format_ARGB32_Premultiplied), false},
        {"RGB888", photo.convertToFormat(QImage::Format_RGB888), false},
        {"RGB16", photo.convertToFormat(QImage::Format_RGB16), false},
        {"Grayscale8", photo.convertToFormat(QImage::Format_Grayscale8), true, 6.0},
        {"grey Indexed8",
         photo.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_Indexed8), true,
         6.0},
        {"Mono", testpictures::drawing(33, 17).convertToFormat(QImage::Format_Mono), true, 8.0},
        {"colour Indexed8", testpictures::drawing(33, 17).convertToFormat(QImage::Format_Indexed8), false,
         8.0},
        // Tall and narrow: every row reaches the encoder in its place.
        {"tall", testpictures::photoLike(150, 203), false},
    };
    for (const Case& c : cases) {
        const QImage back = decode(encodeJpeg(c.picture, 95, {}), "jpeg");
        ASSERT_EQ(back.size(), c.picture.size()) << c.name;
        // A grey decode means the encoder wrote one channel: Grayscale8, the grey Indexed8 picture
        // and Mono (black and white only) go through Grayscale8, and the colour Indexed8 picture
        // goes through RGB888.
        EXPECT_EQ(back.format() == QImage::Format_Grayscale8, c.grey) << c.name;
        EXPECT_LT(testpictures::meanError(back, c.picture), c.maxError) << c.name;
    }
    const QImage back = decode(encodeJpeg(translucent, 95, {}), "jpeg");
    // Blue 30 must come back within 12, which an alpha premultiplied into the colour would not
    // give.
    EXPECT_LT(std::abs(back.pixelColor(0, 0).blue() - 30), 12);
}

TEST(JpegTest, ResolutionIsKeptAndOversizedPicturesGiveNoBytes) {
    QImage picture = testpictures::photoLike(20, 10);
    // dotsPerInch gives 11811 × 0.0254 + 0.5 = 300.5 → 300 and 7874 × 0.0254 + 0.5 = 200.5 → 200;
    // the decoder turns the JFIF density back into dots per metre, rounded here to whole inches.
    picture.setDotsPerMeterX(11811); // 300 dpi
    picture.setDotsPerMeterY(7874);  // 200 dpi
    const QImage back = decode(encodeJpeg(picture, 80, {}), "jpeg");
    EXPECT_EQ(qRound(back.dotsPerMeterX() * 0.0254), 300);
    EXPECT_EQ(qRound(back.dotsPerMeterY() * 0.0254), 200);

    // 70000 exceeds both a JPEG frame header's 16-bit width and JPEG_MAX_DIMENSION; the assertion
    // on isNull makes sure the empty result comes from the size check, not from a picture that
    // failed to allocate.
    const QImage tooWide(70000, 1, QImage::Format_Grayscale8);
    ASSERT_FALSE(tooWide.isNull());
    EXPECT_TRUE(encodeJpeg(tooWide, 80, {}).isEmpty());
}

// The Author text is outside Latin-1, so it travels in an iTXt chunk as UTF-8 and the others in
// tEXt; "Creation Time" has a blank, which only encodePng's own chunks keep as a key.
TEST(PngTest, PixelsStayExactAndPropertiesAreTextChunks) {
    const QImage picture = testpictures::photoLike(50, 20);
    const QByteArray png = encodePng(picture, {{kTagCopyright, "velmora"},
                                               {kTagArtist, QStringLiteral("使用截图")},
                                               {kTagDateTimeOriginal, "2024:01:02 03:04:05"},
                                               {kTagModel, "x"},
                                               {0, "left out"}});
    // Read through QImage: QImageReader::text() files keywords with a blank under "Description".
    const QImage back = decode(png, "png");
    EXPECT_EQ(back.text("Copyright"), "velmora");
    EXPECT_EQ(back.text("Author"), QStringLiteral("使用截图"));
    EXPECT_EQ(back.text("Creation Time"), "2024:01:02 03:04:05");
    EXPECT_EQ(back.text("Model"), "x");
    // Four keys: the tag-0 property is left out, and Qt's writer must have added no text of its
    // own.
    EXPECT_EQ(back.textKeys().size(), 4);
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), picture);
}

// The drawing and the grey picture have no more than 256 colours, so their palettes must be exact
// (error 0); the photo has more and goes through median cut.
TEST(GifTest, PaletteFollowsThePicture) {
    struct Case {
        const char* name;
        QImage picture;
        double maxError; // mean error per channel, 0 to 255
    };
    const Case cases[] = {
        // A few flat colours: an exact palette.
        {"drawing", testpictures::drawing(120, 90), 0.0},
        // Shades: 256 colours chosen from the picture stay close to it; a fixed or wrong
        // palette, or mixed-up indices, give errors of tens.
        {"photo", testpictures::photoLike(320, 240), 8.0},
        {"grey", testpictures::photoLike(64, 64).convertToFormat(QImage::Format_Grayscale8), 0.0},
    };
    for (const Case& c : cases) {
        const QByteArray gif = encodeGif(c.picture);
        // Checking the signature first reports a failed encode as such, not as a size mismatch
        // after an empty decode.
        ASSERT_TRUE(gif.startsWith("GIF8")) << c.name;
        const QImage back = decode(gif, "gif");
        ASSERT_EQ(back.size(), c.picture.size()) << c.name;
        EXPECT_LE(testpictures::meanError(back, c.picture), c.maxError) << c.name;
    }
}

TEST(ImagingTest, NullPictureGivesNoBytes) {
    // Even with a property to store, the null check in encodeJpeg comes before any EXIF segment is
    // built.
    EXPECT_TRUE(encodeJpeg(QImage(), 90, {{kTagArtist, "a"}}).isEmpty());
    EXPECT_TRUE(encodePng(QImage(), {}).isEmpty());
    EXPECT_TRUE(encodeGif(QImage()).isEmpty());
}

} // namespace
